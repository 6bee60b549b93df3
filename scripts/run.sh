#!/usr/bin/env bash
# Installs what is missing, prepares speech-to-text when it is not ready, builds, and starts
# the service (PORT, default 8093), printing the address of its try-it page once it listens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Before the service's build, which links the libraries of the whisper program's build.
if [[ -z ${WHISPER_BINARY:-} && -z ${WHISPER_MODEL:-} ]] &&
   [[ ! -x whisper.cpp/main || ! -e whisper.cpp/models/ggml-small.bin ]]; then
  # Offline, this still builds the program and says how to place the model; the service
  # starts either way and reports what is missing.
  bash scripts/setup-whisper.sh || echo "run.sh: speech-to-text is not fully set up (see above); starting anyway"
fi
bash scripts/build.sh
# The service in the background, so that the page's address can be printed once it listens.
# A background job of a script ignores SIGINT, so Ctrl-C and SIGTERM reach it as SIGTERM.
./build/zorvane &
service=$!
trap 'kill -TERM "$service" 2>/dev/null' INT TERM
port=${PORT:-8093}
for _ in $(seq 1000); do
  kill -0 "$service" 2>/dev/null || break
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "run.sh: try it at http://localhost:$port/ui/"
    break
  fi
  sleep 0.02
done
# A trapped signal ends a wait early; the last wait gives the service's own exit status.
while kill -0 "$service" 2>/dev/null; do
  wait "$service" || true
done
wait "$service"
