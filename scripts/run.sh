#!/usr/bin/env bash
# The main job: installs what is missing, builds zentavo-cli and plays the bundled demo project
# headless on the null output device; it exits by itself when the last deck has finished.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
build=${ZENTAVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zentavo-cli

demo="$build/demo"
mkdir -p "$demo/home/.config/zentavo-audio-player"
cp examples/demo/demo.ztvo "$demo/demo.ztvo"
bash examples/demo/make-audio.sh "$demo/audio"
# A settings file of its own, so the demo never touches the operator's settings.
config="$demo/home/.config/zentavo-audio-player/config.ini"
if [ ! -e "$config" ]; then
  printf '[Audio]\noutput_device = null\n\n' > "$config"
  chmod 600 "$config"
fi
demo=$(cd "$demo" && pwd)
HOME="$demo/home" "$build/bin/zentavo-cli" "$demo/demo.ztvo"
