#!/bin/bash
# One room on three tolvane-server nodes joined through one nats-server, beside the same room
# on one node, in the same run: message fan-out, the bytes of a join, a killed node.
#
#   bash bench/cluster/run.sh [--rounds N] [--clients N] [--seconds S] [--rate R]
#                             [--skip traffic,join,full,kill] [--build DIR]
#   bash bench/cluster/run.sh --quick        # one short round of 300 clients a node
#   bash bench/cluster/run.sh --smoke --server PATH   # CTest: 20 clients a node, checked that
#                                            # it runs and nothing is lost (no figure checked)
#
# Defaults: 3 rounds, 2,000 clients a node, 1,000 messages a second for 8 s (about ten
# minutes). nats-server is benchmark- and test-only: installed here with apt when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
server=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --quick) args+=(--rounds 1 --clients 300 --seconds 2 --rate 300); shift ;;
    --smoke) args+=(--rounds 1 --clients 20 --seconds 1 --rate 20 --check); shift ;;
    --server) server=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
export PATH=$PATH:/usr/sbin
missing=()
command -v nats-server >/dev/null || missing+=(nats-server)
command -v cc >/dev/null || missing+=(gcc)
[ -e /usr/include/openssl/ssl.h ] || missing+=(libssl-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ -z "$server" ]; then
    if [ ! -f "$build/build.ninja" ]; then
        echo "no build in $build: build first (scripts/build.sh)" >&2
        exit 2
    fi
    ninja -C "$build" tolvane-server >/dev/null
    server=$build/bin/tolvane-server
fi
work=$(mktemp -d /tmp/tolvane-cluster-XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/loadgen" "$root/bench/peers/loadgen.c" -lssl -lcrypto -lpthread
ulimit -n "$(ulimit -Hn)"
python3 "$here/cluster.py" --server "$server" --loadgen "$work/loadgen" \
    --work "$work" "${args[@]}"
