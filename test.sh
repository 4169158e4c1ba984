#!/usr/bin/env bash
# Builds the station with its tests and runs every test with ctest, then the same tests built
# with the sanitizers (scripts/sanitize.sh); tests labelled slow are left out (the soak stays
# in). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh --tests
source scripts/runtime-dir.sh
jobs="$(nproc)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j"$jobs" -LE slow </dev/null)
# The same suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer, leaks detected.
./scripts/sanitize.sh -LE slow
