#!/usr/bin/env bash
# Configures and builds into build/ (the server binary is build/zorvane); BUILD_JOBS sets how
# many compile jobs run at once (default: one per core). Arguments go to the configure step,
# e.g. -DZORVANE_TESTS=OFF to build the service alone.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "${BUILD_JOBS:-$(nproc)}"
