# Sourced by the test scripts: `step NAME CMD...` runs CMD and notes what it cost (wall time and
# the CPU time of CMD and everything it waited for) in one steps file shared by the scripts of a
# run; `print_steps` prints the table. The file is named by ZENTAVO_STEPS_FILE (made on first use).

if [ -z "${ZENTAVO_STEPS_FILE:-}" ]; then
  ZENTAVO_STEPS_FILE=$(mktemp /tmp/zentavo-steps.XXXXXX)
  ZENTAVO_STEPS_START=$(date +%s.%N)
  ZENTAVO_STEPS_OWNER=$$
  export ZENTAVO_STEPS_FILE ZENTAVO_STEPS_START
fi

# Sets _steps_cpu to the CPU seconds (user + system) of this shell's finished children so far.
# `times` must run in this shell (not in a command substitution) to see them.
_steps_children_cpu() {
  times > "$ZENTAVO_STEPS_FILE.times"
  _steps_cpu=$(tail -n 1 "$ZENTAVO_STEPS_FILE.times" | awk '{ n = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); n += p[1] * 60 + p[2] } printf "%.1f", n }')
  rm -f "$ZENTAVO_STEPS_FILE.times"
}

step() {
  local name=$1
  shift
  local start cpu_before rc=0
  start=$(date +%s.%N)
  _steps_children_cpu
  cpu_before=$_steps_cpu
  "$@" || rc=$?
  local wall cpu
  wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  _steps_children_cpu
  cpu=$(awk -v a="$cpu_before" -v b="$_steps_cpu" 'BEGIN { printf "%.0f", b - a }')
  printf '%s\t%s\t%s\t%s\n' "$name" "$wall" "$cpu" "$rc" >> "$ZENTAVO_STEPS_FILE"
  return $rc
}

print_steps() {
  [ "${ZENTAVO_STEPS_OWNER:-}" = $$ ] || return 0
  [ -s "$ZENTAVO_STEPS_FILE" ] || return 0
  local total
  total=$(awk -v a="$ZENTAVO_STEPS_START" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  echo
  echo "What each step cost ($(nproc) cores):"
  awk -F '\t' -v total="$total" '
    function mmss(s) { return sprintf("%d:%02d", s / 60, s % 60) }
    { printf "  %-28s %8s wall %8s CPU%s\n", $1, mmss($2), mmss($3), ($4 == 0 ? "" : "   (exit " $4 ")"); cpu += $3 }
    END { printf "  %-28s %8s wall %8s CPU\n", "whole run", mmss(total), mmss(cpu) }' "$ZENTAVO_STEPS_FILE"
  rm -f "$ZENTAVO_STEPS_FILE"
}
