#!/usr/bin/env bash
# Builds the service and the tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite there, then runs the process tests, the in-process
# client-fault cases, the Wyoming and WebSocket servers' cases and the connection harness's
# inputs once more on a ThreadSanitizer build in build-tsan/. Any sanitizer report fails it;
# reports are kept in build-asan/ and build-tsan/sanitizer-reports/.
# With --build-only it only builds. The tests need what scripts/test.sh installs and prepares.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --clang
# The two builds side by side keep the cores busy through each one's slow last steps.
# No vptr check: it reads memory through a pipe, so with every descriptor in use (a test
# does that) it takes any virtual call for one on a bad object.
bash scripts/lib/clang-build.sh build-asan -DZORVANE_SANITIZE=address,undefined -DZORVANE_NO_SANITIZE=vptr &
asan_build=$!
bash scripts/lib/clang-build.sh build-tsan -DZORVANE_SANITIZE=thread -- zorvane http_connection_fuzz unit_tests &
tsan_build=$!
wait "$asan_build"
wait "$tsan_build"
[[ ${1:-} == --build-only ]] && exit 0

# Runs ctest in build directory $1 with the ctest arguments after it; fails on a failed test
# or on any report file, whose contents it prints.
run_checked() {
  local dir=$1
  shift
  local reports=$PWD/$dir/sanitizer-reports status=0 written
  rm -rf "$reports"
  mkdir -p "$reports"
  # Written where a service run as another user can write too (the checkout may be in a home
  # that others cannot enter), and kept in the build directory afterwards.
  written=$(mktemp -d /var/tmp/zorvane-sanitizer-reports.XXXXXX)
  chmod 1777 "$written"
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:log_path=$written/asan
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$written/ubsan
  export TSAN_OPTIONS=halt_on_error=1:log_path=$written/tsan
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19 TSAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-19
  # One test at a time, where the timing-sensitive ones are steadiest; ctest -j works as well.
  (cd "$dir" && ctest --output-on-failure "$@") || status=$?
  cp -a "$written"/. "$reports"/
  rm -rf "$written"
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitize.sh: sanitizer reports in $dir:"
    cat "$reports"/*
    status=1
  fi
  return "$status"
}

echo "sanitize.sh: the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer"
run_checked build-asan
echo "sanitize.sh: the process tests, the client faults, the Wyoming and WebSocket servers and the connection harness" \
  "with ThreadSanitizer"
run_checked build-tsan -R '^(process\.|ClientGoesAway\.|WyomingServer\.|WebSocketServer\.|fuzz_replay\.http_connection$)'
