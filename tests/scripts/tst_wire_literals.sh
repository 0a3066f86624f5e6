#!/usr/bin/env bash
# The check that keeps protocol texts inside core/wire: clean on the tree, and on a small tree
# with one literal code it fails naming the file and line (comments and raw strings pass).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
check="$root/scripts/check-wire-literals.py"
python3 "$check" "$root"

fixture="$(mktemp -d)"
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/ui" "$fixture/tools/server"
cat >"$fixture/src/ui/view.cpp" <<'CPP'
// "#M" named in a comment
static const char* help = R"(the "#Qtls" offer)";
auto key = QStringLiteral("Ban"); // not a command: the key
CPP
printf 'void f() {\n    send(QStringLiteral("#Zhello"));\n}\n' >"$fixture/tools/server/room.cpp"
if python3 "$check" "$fixture" 2>"$fixture/out"; then
    echo "FAIL: a literal code outside core/wire passed" >&2
    exit 1
fi
grep -q '^tools/server/room.cpp:2: protocol text "#Zhello"' "$fixture/out" ||
    { echo "FAIL: not named by file:line:" >&2; cat "$fixture/out" >&2; exit 1; }
if [ "$(grep -c 'protocol text' "$fixture/out")" != 1 ]; then
    echo "FAIL: a comment, raw string or marked line was taken for a literal:" >&2
    cat "$fixture/out" >&2
    exit 1
fi
echo "PASS"
