#!/usr/bin/env bash
# Builds pcm_conversion.cpp into a temporary directory and runs it: the cost of converting 3 s
# and 30 s of 44.1 kHz stereo 16-bit PCM to 16 kHz mono, in process with libsoxr and by ffmpeg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -o "$work/pcm_conversion" "$here/pcm_conversion.cpp" -lsoxr
"$work/pcm_conversion" "$@"
