#!/bin/bash
# Side by side on this machine: tolvane-server (framed and legacy readers) against ngircd,
# inspircd and a floor of the bench's own (floor.c), and the program against hexchat under
# Xvfb; one table of medians with their spread, each ratio beside its target.
#
#   bash bench/peers/run.sh [--rounds N] [--seconds S] [--only server|client]
#                           [--skip fast,chat,tls,burst,big,start,traffic] [--build DIR]
#
# Three rounds take about a quarter of an hour; --rounds 1 --seconds 4 about three minutes.
# The peers are test-only: they are installed here with apt when missing, never as a
# dependency of the package or of CI. Everything listens on 127.0.0.1 only, on ports the
# system picks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build
args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done

missing=()
command -v ngircd >/dev/null || [ -x /usr/sbin/ngircd ] || missing+=(ngircd)
command -v inspircd >/dev/null || [ -x /usr/sbin/inspircd ] || missing+=(inspircd)
command -v hexchat >/dev/null || missing+=(hexchat)
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v cc >/dev/null || missing+=(gcc)
[ -e /usr/include/openssl/ssl.h ] || missing+=(libssl-dev)
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing the peers: ${missing[*]}" >&2
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
export PATH=$PATH:/usr/sbin

if [ ! -f "$build/build.ninja" ]; then
    echo "no build in $build: build first (scripts/build.sh)" >&2
    exit 2
fi
ninja -C "$build" tolvane tolvane-server bare_window peer_start peer_client >/dev/null

work=$(mktemp -d /tmp/tolvane-peers-XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # the clients run unprivileged and keep their settings in it
cc -O2 -Wall -o "$work/loadgen" "$here/loadgen.c" -lssl -lcrypto -lpthread
cc -O2 -Wall -o "$work/floor" "$here/floor.c"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
python3 "$here/peers.py" --build "$build" --work "$work" "${args[@]}"
