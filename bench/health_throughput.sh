#!/usr/bin/env bash
# Health throughput against its cost floor.
#
# The floor is health_floor.cpp: the stats and PATH look-ups one GET /api/v1/health makes,
# on all cores, with nothing else. The throughput is wrk on the running service (keep-alive,
# one thread per core, 256 connections). Both see the same PATH, whisper program and model.
# Target: throughput >= 0.6 x floor.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
binary=${ZORVANE_BINARY:-$root/build/zorvane}
seconds=${BENCH_SECONDS:-10}
floor_seconds=$(( seconds > 1 ? seconds / 2 : 1 ))
command -v wrk >/dev/null || { echo "wrk is missing: apt-get install wrk" >&2; exit 1; }
[ -x "$binary" ] || { echo "no service program at $binary: run bash scripts/build.sh" >&2; exit 1; }

work=$(mktemp -d)
service=
cleanup() {
    [ -n "$service" ] && kill "$service" 2>/dev/null && wait "$service" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

whisper=$root/tests/fixtures/whisper-standin
model=$work/model.bin
: >"$model"

g++ -std=c++20 -O2 -pthread -o "$work/health_floor" "$here/health_floor.cpp"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
PORT=$port WHISPER_BINARY=$whisper WHISPER_MODEL=$model "$binary" >/dev/null 2>"$work/service.log" &
service=$!
for _ in $(seq 500); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.01
done
curl -fsS "http://127.0.0.1:$port/api/v1/health" >/dev/null || { cat "$work/service.log" >&2; exit 1; }

# The floor before and after the load, so that a drift in the machine shows.
floor_before=$("$work/health_floor" "$whisper" "$model" "$floor_seconds")
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$service/stat"; }
ticks_before=$(cpu_ticks)
rate=$(wrk -t"$(nproc)" -c256 -d"${seconds}s" "http://127.0.0.1:$port/api/v1/health" |
    awk '/^Requests\/sec:/ { print $2 }')
ticks_after=$(cpu_ticks)
floor_after=$("$work/health_floor" "$whisper" "$model" "$floor_seconds")

floor=$(( (floor_before + floor_after) / 2 ))
echo "health throughput ($(nproc) cores, PATH of $(tr ':' '\n' <<<"$PATH" | wc -l) entries)"
echo "  cost floor (stats + PATH look-ups): $floor_before and $floor_after /s, mean $floor /s"
echo "  service (wrk -t$(nproc) -c256 -d${seconds}s):   $rate req/s"
awk -v r="$rate" -v f="$floor" 'BEGIN { printf "  ratio: %.2f x floor   target >= 0.60\n", r / f }'
# CPU time per request, which does not depend on wrk's share of the cores.
awk -v r="$rate" -v f="$floor" -v t="$((ticks_after - ticks_before))" -v hz="$(getconf CLK_TCK)" \
    -v cores="$(nproc)" -v s="$seconds" 'BEGIN {
        printf "  CPU per request: service %.1f us, floor %.1f us (service used %.1f of %d cores)\n",
            t / hz / (r * s) * 1e6, cores / f * 1e6, t / hz / s, cores }'
