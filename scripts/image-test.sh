#!/usr/bin/env bash
# Builds the container image with podman and checks it: its size; that it sets and exposes the
# Wyoming port for Home Assistant; offline and without a model it starts degraded and its log
# says where the model goes; with the tiny test model mounted as the model and a read-only root
# it is healthy, transcribes, synthesizes with espeak-ng, runs as its own user, writes nowhere
# but /tmp, passes its HEALTHCHECK, and SIGTERM ends it within a second with status 0. Without
# a registry to pull the base image from, the base is made from Debian's packages. The image
# and podman's layer cache stay for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly IMAGE=localhost/zorvane:test
readonly BASE_IMAGE=docker.io/library/debian:bookworm-slim
# Debian's ffmpeg with the libraries it links is about 450 MB of it; this bound catches growth.
readonly MAX_SIZE_MB=600
readonly MODELS_DIR=/var/lib/zorvane/whisper.cpp/models
readonly USER_ID=10001

say() { printf 'image-test: %s\n' "$*"; }
fail() { printf 'image-test: FAIL: %s\n' "$*" >&2; exit 1; }

[[ $(id -u) -eq 0 ]] || fail "run as root: podman's bridge network and the base image's build need it"
bash scripts/install-deps.sh --container

scratch=$(mktemp -d)
containers=()
cleanup() {
  local status=$?
  for name in "${containers[@]}"; do podman rm --force --volumes --time 0 "$name" >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap "exit 130" INT TERM HUP

# For this test only: runc with cgroupfs, and no default ulimits, which crun cannot set on
# these machines.
cat >"$scratch/containers.conf" <<'EOF'
[containers]
default_ulimits = []

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
EOF
export CONTAINERS_CONF=$scratch/containers.conf

if podman image exists "$BASE_IMAGE"; then
  say "base image $BASE_IMAGE is in place"
elif podman pull --quiet "$BASE_IMAGE" >/dev/null 2>&1; then
  say "pulled $BASE_IMAGE"
else
  # As the published slim image is made: minbase, without documentation, manuals and locales.
  say "no registry: making $BASE_IMAGE from Debian's packages (mmdebstrap, variant minbase)"
  slim=()
  for path in doc groff info linda lintian/overrides locale man; do
    slim+=(--dpkgopt="path-exclude=/usr/share/$path/*")
  done
  slim+=(--dpkgopt='path-include=/usr/share/doc/*/copyright')
  mmdebstrap --quiet --variant=minbase --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
    "${slim[@]}" bookworm "$scratch/base.tar" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" >"$scratch/mmdebstrap.log" 2>&1 ||
    { tail -n 40 "$scratch/mmdebstrap.log" >&2; fail "mmdebstrap could not make the base image"; }
  podman import --quiet --change 'CMD ["bash"]' "$scratch/base.tar" "$BASE_IMAGE" >/dev/null
  rm -f "$scratch/base.tar"
fi

# The docker format keeps the HEALTHCHECK, which the OCI format has no field for; two stages
# at once, so that the service's packages install while the whisper program and libraries
# build; the build trusts the certificate authorities this host trusts (some hosts reach npm
# through a TLS proxy).
say "podman build -t $IMAGE (its log is shown if it fails)"
build_started=$SECONDS
if ! podman build --format docker --jobs 2 ${BUILD_JOBS:+--build-arg BUILD_JOBS="$BUILD_JOBS"} \
     --secret id=ca-bundle,src=/etc/ssl/certs/ca-certificates.crt \
     -t "$IMAGE" -f Containerfile . >"$scratch/build.log" 2>&1; then
  tail -n 40 "$scratch/build.log" >&2
  fail "the image does not build"
fi
size_mb=$(($(podman image inspect --format '{{.Size}}' "$IMAGE") / 1000000))
say "built in $((SECONDS - build_started)) s; the image is $size_mb MB (at most $MAX_SIZE_MB)"
((size_mb <= MAX_SIZE_MB)) || fail "the image is larger than $MAX_SIZE_MB MB"
config=$(podman image inspect --format '{{json .Config.Env}} {{json .Config.ExposedPorts}}' "$IMAGE")
[[ $config == *'"ZORVANE_WYOMING_PORT=10300"'* && $config == *'"10300/tcp"'* ]] ||
  fail "the image does not set and expose the Wyoming port 10300: $config"
say "the image listens for Wyoming on 10300 and exposes it"

# Without systemd podman cannot run the health check on a timer and says so on every start;
# the test runs the check itself, so that message is shown only if the start fails.
start_container() {  # name, podman run options; every one read-only with a tmpfs on /tmp
  local name=$1
  shift
  containers+=("$name")
  podman run --detach --name "$name" --read-only --tmpfs /tmp "$@" "$IMAGE" >/dev/null 2>"$scratch/run.log" ||
    fail "$name does not start: $(cat "$scratch/run.log")"
}
log_has() {  # container, text
  [[ $(podman logs "$1" 2>&1) == *"$2"* ]]
}
wait_for_log() {  # container, text
  for _ in $(seq 100); do log_has "$1" "$2" && return; sleep 0.1; done
  podman logs "$1" >&2 || true
  fail "$1: the log has no '$2'"
}
check_health() {  # container
  podman healthcheck run "$1" >/dev/null 2>&1 || fail "$1: the health check fails: $(podman logs "$1" 2>&1 | tail -n 5)"
  local state
  state=$(podman inspect --format '{{.State.Health.Status}}' "$1")
  [[ $state == healthy ]] || fail "$1: the health state is '$state'"
  say "$1: the health check passes (state $state)"
}

name_prefix=zorvane-image-test-$$
offline=$name_prefix-offline
say "$offline: no network and no model"
start_container "$offline" --network none
wait_for_log "$offline" "no model at $MODELS_DIR/ggml-small.bin"
wait_for_log "$offline" "Zorvane (STT + TTS)"
log_has "$offline" "the volume at $MODELS_DIR holds the models" ||
  fail "$offline: the log does not say where the model goes"
check_health "$offline"
health=$(podman exec "$offline" bash -c \
  'exec 3<>/dev/tcp/127.0.0.1/8093 && printf "GET /api/v1/health HTTP/1.0\r\n\r\n" >&3 && cat <&3')
grep -qF '"status":"degraded"' <<<"$health" || fail "$offline: not degraded: $health"
say "$offline: starts degraded and says where the model goes"

python3 tests/fixtures/make_tiny_whisper_model.py "$scratch/ggml-small.bin" >/dev/null
chmod 0644 "$scratch/ggml-small.bin"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -ar 16000 -ac 1 "$scratch/tone.wav"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
served=$name_prefix-served
say "$served: the tiny test model mounted as the model, port $port"
start_container "$served" --publish "127.0.0.1:$port:8093" \
  --volume "$scratch/ggml-small.bin:$MODELS_DIR/ggml-small.bin:ro"
url=http://127.0.0.1:$port/api/v1
for _ in $(seq 100); do curl -s -o /dev/null "$url/health" && break; sleep 0.1; done

show_log() { podman logs "$served"; }
# shellcheck source=scripts/lib/check-reply.sh
source scripts/lib/check-reply.sh
check_reply health 200 '"status":"ok"' "$url/health"
check_reply "synthesis engine" 200 '"engine":"espeak-ng"' "$url/health"
check_reply transcription 200 'zorvane test transcript' -F audio=@"$scratch/tone.wav" "$url/transcribe"
check_reply synthesis 200 'RIFF' -H 'Content-Type: application/json' -d '{"text":"hello"}' "$url/tts/synthesize"
log_has "$served" "setup-whisper:" && fail "$served: the set-up script ran although a model was mounted"

process=$(podman exec "$served" bash -c 'echo "$(cat /proc/1/comm) $(awk "/^Uid:/ { print \$2 }" /proc/1/status)"')
[[ $process == "zorvane $USER_ID" ]] || fail "$served: process 1 is '$process', not the service as $USER_ID"
say "$served: process 1 is the service, as user $USER_ID"
for path in /var/lib/zorvane/probe /usr/bin/probe; do
  podman exec "$served" touch "$path" 2>/dev/null && fail "$served: $path could be written"
done
podman exec "$served" touch /tmp/probe || fail "$served: /tmp cannot be written"
say "$served: the root is read-only, /tmp is writable"
check_health "$served"

# Timed to the exit podman records, not to when `podman wait` notices it.
signalled=$(date +%s%N)
podman kill --signal TERM "$served" >/dev/null
podman wait "$served" >/dev/null
read -r finished status < <(podman inspect --format '{{.State.FinishedAt.UnixNano}} {{.State.ExitCode}}' "$served")
elapsed_ms=$(((finished - signalled) / 1000000))
[[ $status == 0 ]] || fail "$served: exit status $status after SIGTERM"
((elapsed_ms <= 1000)) || fail "$served: SIGTERM took $elapsed_ms ms to end it"
say "$served: SIGTERM ended it in $elapsed_ms ms with status 0"
say "ok"
