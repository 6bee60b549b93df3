#!/usr/bin/env bash
# Runs every benchmark once and prints its figures. The service program is build/zorvane
# (bash scripts/build.sh), or $ZORVANE_BINARY.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for bench in health_throughput.sh transcribe_overhead.py peak_memory.py parallel_transcribe.py \
    idle_connections.sh startup_time.py stalled_uploads.py wyoming_describe.py wyoming_transcribe_overhead.py \
    wyoming_streamed_speech.py soak.py; do
    case $bench in
        *.sh) bash "$here/$bench" ;;
        soak.py) python3 "$here/$bench" --seconds 30 ;;
        *.py) python3 "$here/$bench" ;;
    esac || echo "  ($bench stopped with status $?)"
    echo
done
