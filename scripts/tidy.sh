#!/usr/bin/env bash
# Runs clang-tidy-14 with the checks of .clang-tidy over every source file of src/ and tools/,
# from the compile commands of build/ (scripts/build.sh writes them). Any finding fails.
# The whole tree takes about three and a half minutes on two cores.
#   TIDY_JOBS  parallel clang-tidy processes (default: the number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TIDY_BUILD:-$root/build}"
jobs="${TIDY_JOBS:-$(nproc)}"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: $build/compile_commands.json missing; run scripts/build.sh first" >&2
    exit 2
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if run-clang-tidy-14 -p "$build" -j "$jobs" -quiet "^$root/(src|tools)/" >"$log" 2>&1; then
    echo "tidy: src/ and tools/ clean"
else
    # The findings, without colours, each once (a header's shows for every file including it).
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error): ' | sort -u >&2 || cat "$log" >&2
    echo "tidy: clang-tidy found faults (see above)" >&2
    exit 1
fi
