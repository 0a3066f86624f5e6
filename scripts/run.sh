#!/usr/bin/env bash
# Installs what is missing, builds and starts Tolvane.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" tolvane
exec "$root/build/bin/tolvane"
