#!/usr/bin/env bash
# 10,000 idle connections: raises the descriptor limit, then runs idle_connections.py, whose
# service inherits the limit too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
want=12000
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$want" ]; then
    echo "the hard descriptor limit $(ulimit -Hn) is below $want; raise it (as root: ulimit -Hn $want)" >&2
    exit 1
fi
ulimit -n "$want"
exec python3 "$here/idle_connections.py"
