#!/bin/sh
# The binding's search order for the native folder: beside the program first, then each
# ZENTAVO_MODULE_PATH entry in order, else the loader's ordinary places.
#   search_order_test.sh PROBE BIN_DIR
set -u
probe=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A copy of the program with the core beside it, and a module path that offers another core.
mkdir -p "$work/app/vocel/_native" "$work/other/vocel/_native" "$work/empty"
cp "$probe" "$work/app/probe"
cp "$bin/vocel/_native/libvocel.so" "$work/app/vocel/_native/"
cp "$bin/vocel/_native/libvocel.so" "$work/other/vocel/_native/"
out=$(ZENTAVO_MODULE_PATH="$work/other" "$work/app/probe") || fail "beside the program: $out"
case $out in "dir=$work/app/vocel/_native backends="[0-9]*) ;; *) fail "beside the program wins: $out" ;; esac

# Without the folder beside it: the first module path entry that has one.
rm -rf "$work/app/vocel"
out=$(ZENTAVO_MODULE_PATH="$work/empty:/nonexistent:$work/other:$bin" "$work/app/probe") || fail "module path: $out"
case $out in "dir=$work/other/vocel/_native backends="[0-9]*) ;; *) fail "first module path entry wins: $out" ;; esac

# No folder at all, and no core in the ordinary places: a reported load error, exit status 1.
out=$(env -u LD_LIBRARY_PATH ZENTAVO_MODULE_PATH="$work/empty" "$work/app/probe")
status=$?
[ $status -eq 1 ] || fail "missing core exit status $status: $out"
case $out in "dir=none backends=error: Vocel native core could not be loaded"*) ;; *) fail "missing core: $out" ;; esac
echo "search order: ok"
