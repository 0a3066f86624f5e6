#!/usr/bin/env bash
# scripts/run.sh checks both of the server's ports before it starts tolvane-server: a port
# that another program holds is named, the server takes a free one in its place, and the
# program is told the ports for that run. Ports picked free on 127.0.0.1; a listener of the
# test's own takes one of them. The build folder to take the server from is the argument.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:?usage: tst_run_ports.sh BUILD_FOLDER}"
fail() { echo "FAIL: $*" >&2; exit 1; }

free_ports() {
    python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
[x.bind(("127.0.0.1",0)) for x in s]
print(*[x.getsockname()[1] for x in s])'
}
read -r chat http < <(free_ports)
run() {
    TOLVANE_BUILD_DIR="$build" TOLVANE_CHAT_PORT="$chat" TOLVANE_HTTP_PORT="$http" \
        bash "$root/scripts/run.sh" --server-only 2>&1
}

# Both free: the server starts on both, and the program is told them.
out="$(run)"
echo "$out" | grep -q "tolvane-server started on 127.0.0.1:$chat and :$http" || fail "both free: $out"
echo "$out" | grep -q "program: tolvane --chat-port $chat --http-port $http$" || fail "both free: $out"
# The options name the ports as well.
out="$(TOLVANE_BUILD_DIR="$build" bash "$root/scripts/run.sh" --server-only --chat-port "$chat" \
    --http-port "$http" 2>&1)"
echo "$out" | grep -q "tolvane-server started on 127.0.0.1:$chat and :$http" || fail "options: $out"

# One taken by something else: named, and the server takes another port for it.
for taken in "$http" "$chat"; do
    python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(5); print("ready", flush=True); time.sleep(30)' \
        "$taken" > /tmp/tst_run_ports.$$ &
    holder=$!
    for _ in $(seq 50); do grep -q ready /tmp/tst_run_ports.$$ && break; sleep 0.1; done
    out="$(run)"
    kill "$holder"; wait "$holder" 2>/dev/null || true
    rm -f /tmp/tst_run_ports.$$
    echo "$out" | grep -q "port $taken (.*) is taken by another program" || fail "$taken taken: $out"
    started="$(echo "$out" | sed -n 's/^tolvane-server started on 127\.0\.0\.1:\([0-9]*\) and :\([0-9]*\)$/\1 \2/p')"
    [ -n "$started" ] || fail "$taken taken, no server started: $out"
    read -r got_chat got_http <<<"$started"
    if [ "$taken" = "$chat" ]; then
        [ "$got_chat" != "$chat" ] && [ "$got_http" = "$http" ] || fail "$taken taken: $out"
    else
        [ "$got_chat" = "$chat" ] && [ "$got_http" != "$http" ] || fail "$taken taken: $out"
    fi
    echo "$out" | grep -q "program: tolvane --chat-port $got_chat --http-port $got_http$" ||
        fail "$taken taken, the program is not told: $out"
done
echo PASS
