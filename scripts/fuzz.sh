#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz/ and runs each for a bounded time.
#   FUZZ_SECONDS  seconds per target (default 30; four targets, so two minutes in all)
#   CXX           the clang to use (default clang++-14)
# Each target starts from a copy of its seed corpus in a temporary directory, so the
# repository is not touched; inputs that crash are kept in build-fuzz/artifacts/<target>/.
# Exits non-zero when a target finds a crash (or the build fails).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${FUZZ_SECONDS:-30}"
cxx="${CXX:-clang++-14}"

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
ninja -C "$build"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
for target in wire netstring emoticons serverlist; do
    corpus="$work/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$root/fuzz/corpus/$target/." "$corpus/"
    echo "== fuzz_$target for ${seconds}s"
    log="$build/fuzz_$target.log"
    # The fuzzer's progress goes to a log; only its closing figures are shown, or the log's
    # end when it found something.
    if "$build/fuzz_$target" "$corpus" \
            -max_total_time="$seconds" -max_len=16384 -timeout=10 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
    else
        tail -n 60 "$log" >&2
        echo "!! fuzz_$target found a failure; see $artifacts and $log" >&2
        status=1
    fi
done
exit "$status"
