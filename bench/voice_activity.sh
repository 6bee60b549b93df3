#!/usr/bin/env bash
# Builds voice_activity.cpp with the service's voice detector and turn finder into a temporary
# directory and runs it: frame and turn scores of the detector and of energy thresholds on
# espeak-ng speech with sox's noise, and the detector's cost.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The library's headers as the system's, as the build takes them, so that -Wextra sees only ours.
read -ra webrtc < <(pkg-config --cflags --libs webrtc-audio-processing | sed 's/-I/-isystem /g')
g++ -std=c++23 -O2 -Wall -Wextra -I "$here/../src" -o "$work/voice_activity" "$here/voice_activity.cpp" \
    "$here/../src/service/voice_activity.cpp" "$here/../src/service/speech_turns.cpp" \
    "${webrtc[@]}"
"$work/voice_activity" "$@"
