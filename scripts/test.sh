#!/usr/bin/env bash
# Installs what is missing, checks the format and that no protocol text is written outside
# core/wire, builds everything with warnings as errors, runs clang-tidy over src/ and tools/, runs
# a bounded fuzzing pass (30 s for each target: the receive path's netstring decoder and order
# of tests, the emoticon scanner and the server list; two minutes in all), then every test
# (windows under the offscreen platform). Then the same tree under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ (the preset "asan"), and every test again there:
# the test preset stops a program at its first report, which fails that test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" --tests
bash "$root/scripts/check-format.sh"
# No protocol code or word is written as a literal outside core/wire (names each file:line).
python3 "$root/scripts/check-wire-literals.py"
TOLVANE_PRESET=ci bash "$root/scripts/build.sh"
bash "$root/scripts/tidy.sh"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}" bash "$root/scripts/fuzz.sh"
jobs="$(nproc)"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
(cd "$root" && cmake --preset asan >/dev/null)
ninja -C "$root/build-asan"
(cd "$root" && ctest --preset asan -j "$jobs")
