#!/usr/bin/env bash
# Installs what is missing, builds and starts Tolvane. When nothing listens on 127.0.0.1:2009
# yet, it first starts tolvane-server there (chat on 2009, system server on 2010: the
# "Локальная сеть" row of the connect dialog and the program's default system server), and
# stops it when the program ends. The server's log goes to build/tolvane-server.log.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" tolvane tolvane-server

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

server_pid=""
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap stop_server EXIT
if ! listening 2009; then
    log="$root/build/tolvane-server.log"
    "$root/build/bin/tolvane-server" --listen 127.0.0.1 --port 2009 --http-port 2010 \
        </dev/null >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
        listening 2009 && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ! listening 2009; then
        echo "tolvane-server did not start (see $log); starting the program without it" >&2
        server_pid=""
    fi
fi
"$root/build/bin/tolvane"
