#!/usr/bin/env bash
# Installs what is missing, builds, prepares speech-to-text when it is not ready, and starts
# the service (PORT, default 8093).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [[ -z ${WHISPER_BINARY:-} && -z ${WHISPER_MODEL:-} ]] &&
   [[ ! -x whisper.cpp/main || ! -e whisper.cpp/models/ggml-small.bin ]]; then
  # Offline, this still builds the program and says how to place the model; the service
  # starts either way and reports what is missing.
  bash scripts/setup-whisper.sh || echo "run.sh: speech-to-text is not fully set up (see above); starting anyway"
fi
exec ./build/zorvane
