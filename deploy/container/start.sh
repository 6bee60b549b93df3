#!/usr/bin/env bash
# The container's entry: fetches a missing model into the models volume when its host can be
# reached, then becomes the service. A model already there (or mounted there) is used as it
# is; without one the service starts all the same and reports "degraded".
set -euo pipefail
# shellcheck source=defaults.sh
source /usr/share/zorvane/defaults.sh
readonly MODELS_DIR=/var/lib/zorvane/whisper.cpp/models
say() { printf 'zorvane-container: %s\n' "$*" >&2; }

model=${WHISPER_MODEL:+$(realpath -m -- "$WHISPER_MODEL")}
if [[ -n $model && ! -e $model ]]; then
  file=${model#"$MODELS_DIR"/}
  if [[ $file =~ ^ggml-(.+)\.bin$ ]]; then
    # The set-up script's scratch directory is a link into /tmp, the only place written
    # besides the volume, so that the root file system can be read-only.
    mkdir -p /tmp/setup-whisper
    # Instances sharing the volume take turns: one downloads, the next finds the model.
    exec {volume_lock}<"$MODELS_DIR"
    flock "$volume_lock"
    bash /usr/share/zorvane/setup-whisper.sh --model "${BASH_REMATCH[1]}" --probe-timeout 5 >&2 || true
    exec {volume_lock}<&-
  fi
  if [[ ! -e $model ]]; then
    say "no model at $model: speech-to-text stays unavailable until one is there."
    say "Put it there (the volume at $MODELS_DIR holds the models) or mount the file there,"
    say "e.g. -v /srv/models/${model##*/}:$model:ro, and restart the container."
  fi
fi
exec /usr/bin/zorvane
