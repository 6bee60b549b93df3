#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs every harness at once for SECONDS
# (default 300), each starting from its committed corpus. Fails on any crash, broken
# property, leak, hang or sanitizer report; the input that did it is kept in
# build-fuzz/runs/NAME/findings/ and the whole output in build-fuzz/runs/NAME/log.
# With --build-only it only builds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
[[ $seconds =~ ^([0-9]+|--build-only)$ ]] || { echo "usage: bash scripts/fuzz.sh [SECONDS | --build-only]" >&2; exit 2; }

bash scripts/install-deps.sh --clang
bash scripts/lib/clang-build.sh build-fuzz -DZORVANE_TESTS=OFF -DZORVANE_FUZZ=ON -DZORVANE_SANITIZE=address,undefined
[[ $seconds == --build-only ]] && exit 0

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19

declare -A pids
for source in tests/fuzz/*_fuzz.cpp; do
  harness=$(basename "$source" .cpp)
  name=${harness%_fuzz}
  work=build-fuzz/runs/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  flags=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1
         -artifact_prefix="$work/findings/")
  [[ -f tests/fuzz/$name.dict ]] && flags+=(-dict="tests/fuzz/$name.dict")
  # The server frees a connection on its own threads just after the client saw it close, so
  # a leak check after every input would stop at each one; its leaks are checked at exit.
  [[ $name == http_connection ]] && flags+=(-detect_leaks=0)
  "build-fuzz/tests/fuzz/$harness" "${flags[@]}" "$work/corpus" "tests/fuzz/corpus/$name" >"$work/log" 2>&1 &
  pids[$name]=$!
done

failed=0
printf '%-16s %12s %8s %s\n' harness inputs coverage result
for name in $(printf '%s\n' "${!pids[@]}" | sort); do
  log=build-fuzz/runs/$name/log
  result=ok
  wait "${pids[$name]}" || { result="FAILED (see $log)"; failed=1; }
  inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  printf '%-16s %12s %8s %s\n' "$name" "${inputs:-?}" "${coverage:-?}" "$result"
done
if ((failed)); then
  for finding in build-fuzz/runs/*/findings/*; do
    [[ -e $finding ]] || continue
    echo "fuzz.sh: failing input $finding; its report:"
    grep -v -e '^#' -e '^0x' "$(dirname "$(dirname "$finding")")/log" | grep -A 40 -m 1 -e 'ERROR' -e 'property violated' -e 'runtime error'
  done
  exit 1
fi
