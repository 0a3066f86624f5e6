#!/usr/bin/env bash
# Builds the Debian packages into build-deb/: tolvane_<version>_<arch>.deb, and
# tolvane-server_<version>_<arch>.deb when the companion server is part of the build.
# Installs what is missing first (scripts/deps.sh --package). Prints the packages made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-deb"
bash "$root/scripts/deps.sh" --package
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF >/dev/null
ninja -C "$build"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
ls "$build"/*.deb
