#!/usr/bin/env bash
# scripts/run.sh checks both of the server's ports before it starts tolvane-server, and says
# which one is taken by another program. Ports picked free on 127.0.0.1; a listener of the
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

# Both free: the server starts on both.
out="$(run)"
echo "$out" | grep -q "tolvane-server started on 127.0.0.1:$chat and :$http" || fail "both free: $out"

# One taken by something else: named, and no server is started.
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
    echo "$out" | grep -q "started on" && fail "$taken taken, a server started: $out"
done
echo PASS
