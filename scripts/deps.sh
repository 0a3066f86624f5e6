#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, through sudo when not run as root.
#   deps.sh           what the program and its server need to build and run
#   deps.sh --package that, plus what building the Debian packages needs
#   deps.sh --tests   that, plus what the tests add (clang 14, its fuzzing runtime, clang-format,
#                     clang-tidy, python3 for the protocol-literal check, nats-server for the
#                     rooms over several server nodes, testssl.sh for the scan of the chat
#                     port's encryption, about 30 s)
set -euo pipefail

run_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-multimedia-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-wayland libgl-dev
    fonts-dejavu-core
    libx11-dev libssl-dev
    libnats-dev
)
# CPack reads the programs' library needs with dpkg-shlibdeps, which needs file.
package_packages=(
    dpkg-dev file
)
test_packages=(
    "${package_packages[@]}"
    xvfb x11-xkb-utils openssl
    weston dbus openbox x11-utils imagemagick
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 python3 git
    desktop-file-utils appstream util-linux
    lintian man-db
    testssl.sh
    nats-server
)

packages=("${run_packages[@]}")
case "${1:-}" in
    "") ;;
    --package) packages+=("${package_packages[@]}") ;;
    --tests) packages+=("${test_packages[@]}") ;;
    *) echo "usage: $0 [--package | --tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update
# No -qq: a long install shows apt's own progress.
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
