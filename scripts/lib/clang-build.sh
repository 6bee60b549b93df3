#!/usr/bin/env bash
# Usage: bash scripts/lib/clang-build.sh DIR [CMAKE_ARGUMENT...] [-- TARGET...]
# Configures DIR with clang 19 at -O1 with debug information, as the sanitized and fuzzing
# builds want it, and builds the targets (default: all). BUILD_JOBS sets how many compile
# jobs run at once (default: one per core). clang comes from install-deps.sh --clang.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=$1
shift
configure=() targets=()
while (($#)); do
  [[ $1 == -- ]] && { shift; targets=("$@"); break; }
  configure+=("$1")
  shift
done
CXX=clang++-19 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" "${configure[@]}" >/dev/null
cmake --build "$dir" -j "${BUILD_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}
