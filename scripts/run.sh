#!/usr/bin/env bash
# Installs what is missing, builds and starts Tolvane. When nothing listens on 127.0.0.1 at
# the chat port 2009 and the system server's port 2010 yet, it first starts tolvane-server
# there (the "Локальная сеть" row of the connect dialog and the program's default system
# server), and stops it when the program ends. The server's log goes to
# tolvane-server.log in the build folder. When both ports are taken a server is taken to be running there
# already; when only one is, something else holds it: the script says which and starts the
# program without a server of its own.
#   --server-only  builds nothing and starts no program: only the ports are checked and the
#                  server started and stopped again (for the tests; the ports then come
#                  from TOLVANE_CHAT_PORT and TOLVANE_HTTP_PORT)
#   TOLVANE_BUILD_DIR  the build folder whose bin/ has the program and the server (default
#                  build/, where scripts/build.sh builds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
server_only=false
[ "${1:-}" = "--server-only" ] && server_only=true
chat_port=2009
http_port=2010
if $server_only; then
    chat_port="${TOLVANE_CHAT_PORT:-$chat_port}"
    http_port="${TOLVANE_HTTP_PORT:-$http_port}"
else
    bash "$root/scripts/deps.sh"
    bash "$root/scripts/build.sh" tolvane tolvane-server
fi

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

server_pid=""
stop_server() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap stop_server EXIT
chat_taken=false
http_taken=false
listening "$chat_port" && chat_taken=true
listening "$http_port" && http_taken=true
if $chat_taken && $http_taken; then
    echo "ports $chat_port and $http_port are in use: using the server that listens there" >&2
elif $chat_taken || $http_taken; then
    if $chat_taken; then taken="$chat_port (chat)"; else taken="$http_port (system server)"; fi
    echo "port $taken is taken by another program; tolvane-server needs both $chat_port" \
        "and $http_port: starting the program without it" >&2
else
    log="$build/tolvane-server.log"
    "$build/bin/tolvane-server" --listen 127.0.0.1 --port "$chat_port" \
        --http-port "$http_port" </dev/null >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
        listening "$chat_port" && listening "$http_port" && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if listening "$chat_port" && listening "$http_port"; then
        echo "tolvane-server started on 127.0.0.1:$chat_port and :$http_port" >&2
    else
        echo "tolvane-server did not start (see $log); starting the program without it" >&2
        stop_server
        server_pid=""
    fi
fi
$server_only && exit 0
"$build/bin/tolvane"
