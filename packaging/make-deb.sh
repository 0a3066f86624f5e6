#!/usr/bin/env bash
# Builds the Debian packages into build-deb/: tolvane_<version>_<arch>.deb, and
# tolvane-server_<version>_<arch>.deb when the companion server is part of the build.
# Installs what is missing first (scripts/deps.sh --package). Prints the packages made.
#   JOBS=N   parallel build jobs (default: one per processor)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-deb"
bash "$root/scripts/deps.sh" --package
# Compiled as Debian compiles its packages: dpkg-buildflags' flags with every hardening
# feature (stack protector, fortified functions, read-only relocations bound at start-up).
# The source folder is mapped to "." in the debugging information, which the packages
# strip anyway.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
ninja -C "$build" -j "${JOBS:-$(nproc)}"
(cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
ls "$build"/*.deb
