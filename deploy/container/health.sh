#!/usr/bin/env bash
# The container's health check, with bash alone (curl is in the image only for the set-up
# script's downloads): healthy while the service answers GET /api/v1/health with 200. That
# includes "degraded" (no model yet): the service still serves synthesis, and restarting it
# would not bring the model.
# shellcheck source=defaults.sh
source /usr/share/zorvane/defaults.sh
exec 3<>"/dev/tcp/127.0.0.1/$PORT" || exit 1
printf 'GET /api/v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
read -r -t 4 _ status _ <&3 && [[ $status == 200 ]]
