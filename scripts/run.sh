#!/usr/bin/env bash
# Installs what is missing, builds and starts Tolvane. Before the program it starts
# tolvane-server on 127.0.0.1 at the chat port 2009 and the system server's port 2010 (the
# "Локальная сеть" row of the connect dialog and the program's default system server), and
# stops it when the program ends. The server's log goes to tolvane-server.log in the build
# folder.
#   --chat-port N, --http-port N  other ports (or TOLVANE_CHAT_PORT, TOLVANE_HTTP_PORT)
#   --server-only  builds nothing and starts no program: only the ports are checked and the
#                  server started and stopped again (for the tests), and the program's command
#                  line is printed
# When both ports are taken a server is taken to be running there already. When only one is,
# another program holds it: the server takes a free port in its place. Either way the program
# is told the ports for this run (its --chat-port and --http-port); the stored settings are
# left as they are.
#   TOLVANE_BUILD_DIR  the build folder whose bin/ has the program and the server (default
#                  build/, where scripts/build.sh builds)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build}"
server_only=false
chat_port="${TOLVANE_CHAT_PORT:-2009}"
http_port="${TOLVANE_HTTP_PORT:-2010}"
while [ $# -gt 0 ]; do
    case "$1" in
        --server-only) server_only=true ;;
        --chat-port) chat_port="${2:?--chat-port needs a port}"; shift ;;
        --http-port) http_port="${2:?--http-port needs a port}"; shift ;;
        *) echo "usage: $0 [--chat-port N] [--http-port N] [--server-only]" >&2; exit 2 ;;
    esac
    shift
done
if ! $server_only; then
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
else
    # A port another program holds is left to it: the server picks a free one (port 0) and
    # prints the ports it listens on first thing on its standard output.
    server_chat="$chat_port"
    server_http="$http_port"
    if $chat_taken; then
        echo "port $chat_port (chat) is taken by another program: tolvane-server takes a" \
            "free port instead" >&2
        server_chat=0
    fi
    if $http_taken; then
        echo "port $http_port (system server) is taken by another program: tolvane-server" \
            "takes a free port instead" >&2
        server_http=0
    fi
    log="$build/tolvane-server.log"
    "$build/bin/tolvane-server" --listen 127.0.0.1 --port "$server_chat" \
        --http-port "$server_http" </dev/null >"$log" 2>&1 &
    server_pid=$!
    started=false
    for _ in $(seq 100); do
        chat_line="$(grep -m1 '^chat port [0-9]*$' "$log" || true)"
        http_line="$(grep -m1 '^http port [0-9]*$' "$log" || true)"
        if [ -n "$chat_line" ] && [ -n "$http_line" ]; then
            chat_port="${chat_line#chat port }"
            http_port="${http_line#http port }"
            listening "$chat_port" && listening "$http_port" && started=true && break
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    if $started; then
        echo "tolvane-server started on 127.0.0.1:$chat_port and :$http_port" >&2
    else
        echo "tolvane-server did not start (see $log); starting the program without it" >&2
        stop_server
        server_pid=""
    fi
fi
program=("$build/bin/tolvane")
[ "$chat_port" != 2009 ] && program+=(--chat-port "$chat_port")
[ "$http_port" != 2010 ] && program+=(--http-port "$http_port")
if $server_only; then
    echo "program: ${program[*]#"$build/bin/"}" >&2
    exit 0
fi
"${program[@]}"
