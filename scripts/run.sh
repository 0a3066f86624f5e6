#!/usr/bin/env bash
# Installs what is missing, builds and starts Tolvane, with the demo chat server on
# 127.0.0.1:2009 (the "Локальная сеть" row of the connect dialog) unless a server already
# listens there. The demo server stops when the program ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" tolvane tolvane-demo-server

server_pid=""
if ! (exec 3<>/dev/tcp/127.0.0.1/2009) 2>/dev/null; then
    "$root/build/bin/tolvane-demo-server" 2009 &
    server_pid=$!
    trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true' EXIT
fi
"$root/build/bin/tolvane"
