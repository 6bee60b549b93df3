# shellcheck shell=bash
# Sourced by the container's scripts: every variable of the package's environment file that
# the container's environment leaves unset gets the file's value, so the image runs with the
# package's defaults and `-e NAME=VALUE` changes one of them.
while IFS='=' read -r name value; do
  [[ -v $name ]] || export "$name=$value"
done < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*=' /etc/zorvane/zorvane.env)
