#!/bin/sh
# Runs a command with a /tmp of its own, so that tests see only the temporary files of the
# services they start, whatever else runs on the machine. Needs root (a mount namespace); without
# it the command runs with the machine's /tmp.
#
#   private_tmp.sh [-s SIZE] DIR [KEEP ...] -- COMMAND [ARG ...]
#
# DIR becomes the command's /tmp ("-": a new folder that goes away with the command); with
# -s, a tmpfs of that size is mounted on DIR first, so its contents are seen only through the
# command's /proc/PID/root. Each KEEP, a folder under /tmp such as a checkout, stays reachable
# at its own path.
set -eu
size=
if [ "$1" = -s ]; then size=$2; shift 2; fi
dir=$1; shift
keep=
while [ "$1" != -- ]; do keep="$keep $1"; shift; done
shift
# The command's own PATH may hold none of the tools used here.
uid=$(/usr/bin/id -u)
[ "$uid" = 0 ] || exec "$@"

command_path=${PATH:-} exec /usr/bin/unshare -m --propagation private /bin/sh -eu -c '
size=$1 dir=$2 keep=$3; shift 3
made=
PATH=/usr/bin:/bin
if [ "$dir" = - ]; then dir=$(mktemp -d /var/tmp/private-tmp.XXXXXX); made=$dir; size=${size:-50%}; fi
[ -z "$size" ] || mount -t tmpfs -o "size=$size,mode=1777" tmpfs "$dir"
chmod 1777 "$dir"
for path in $keep; do
  case $path in /tmp/*) mkdir -p "$dir${path#/tmp}" && mount --bind "$path" "$dir${path#/tmp}" ;; esac
done
mount --rbind "$dir" /tmp
[ -z "$made" ] || { umount -l "$made"; rmdir "$made"; }
PATH=$command_path; unset command_path; exec "$@"' private_tmp "$size" "$dir" "$keep" "$@"
