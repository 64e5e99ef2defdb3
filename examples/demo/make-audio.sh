#!/usr/bin/env bash
# Generates the demo project's audio files into the folder given (default: ./audio).
set -euo pipefail
out=${1:-$(dirname "$0")/audio}
mkdir -p "$out"
[ -s "$out/tone-a.wav" ] || sox -n -r 48000 -c 2 -b 16 "$out/tone-a.wav" synth 4 sine 440 fade 0.1 4 0.3 gain -6
[ -s "$out/tone-e.wav" ] || sox -n -r 44100 -c 1 -b 16 "$out/tone-e.wav" synth 3 sine 659.25 fade 0.1 3 0.3 gain -6
[ -s "$out/chord.flac" ] || sox -n -r 48000 -c 2 "$out/chord.flac" synth 5 sine 261.63 sine 329.63 sine 392 remix 1,2 2,3 fade 0.2 5 0.5 gain -9
