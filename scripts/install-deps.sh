#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; with --clang also
# clang 19, libFuzzer and the sanitizer runtimes, for the sanitizer builds and the fuzz
# harnesses (scripts/sanitize.sh, scripts/fuzz.sh); with --container also podman, its runc
# runtime and mmdebstrap, for the image test (scripts/image-test.sh).
# Idempotent: asks apt only for what is missing.
set -euo pipefail

# Libraries and headers, the tools of the package and scale-out tests, and the websockets library
# of the realtime tests' raw client, checked by package.
packages=(
  build-essential cmake pkg-config ca-certificates
  libboost1.81-dev libboost-json1.81-dev libutf8proc-dev libsoxr-dev
  libwebrtc-audio-processing-dev zlib1g-dev libgtest-dev prometheus-cpp-dev
  nginx-light lintian python3-websockets
)
for option in "$@"; do
  case $option in
    # llvm-19 brings the symbolizer that turns sanitizer stack traces into file and line.
    --clang) packages+=(clang-19 libfuzzer-19-dev libclang-rt-19-dev llvm-19) ;;
    --container) packages+=(podman runc mmdebstrap) ;;
    *) echo "install-deps: unknown option: $option" >&2; exit 2 ;;
  esac
done
# Programs, checked by command, since some hosts bring them from elsewhere.
programs=(
  git:git curl:curl python3:python3 ffmpeg:ffmpeg ffprobe:ffmpeg espeak-ng:espeak-ng sox:sox npm:npm
  prometheus:prometheus promtool:prometheus chromium:chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for entry in "${programs[@]}"; do
  command -v "${entry%%:*}" >/dev/null 2>&1 || missing+=("${entry#*:}")
done

if ((${#missing[@]})); then
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # Waits for another apt run on the same host rather than failing.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
