# shellcheck shell=bash
# check_reply NAME STATUS TEXT CURL-ARGUMENTS...: asks with curl and fails unless the reply has
# STATUS and TEXT in its body. Sourced by the scripts that test an installed service; they
# define say, fail and show_log (the service's log, shown on a failure) and $scratch.
check_reply() {
  local name=$1 status=$2 text=$3 got
  shift 3
  got=$(curl -s -o "$scratch/body" -w '%{http_code} %{content_type}' "$@") || true
  if [[ ${got%% *} != "$status" ]] || ! grep -qF -- "$text" "$scratch/body"; then
    show_log >&2 || true
    fail "$name: $got $(head -c 300 "$scratch/body")"
  fi
  say "$name: $got"
}
