#!/usr/bin/env bash
# Configures and builds Tolvane into build/ (the program is build/bin/tolvane).
#   TOLVANE_PRESET  the configure preset of CMakePresets.json (default "default"; the tests
#                   build with "ci", where every compiler warning is an error)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(cd "$root" && cmake --preset "${TOLVANE_PRESET:-default}" >/dev/null)
ninja -C "$root/build" "$@"
