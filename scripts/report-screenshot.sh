#!/usr/bin/env bash
# Retakes docs/report.png: the report that camera-check-replay --report writes for footage of
# the simulated line, as headless Chromium renders it (taken by the report's browser test).
#   scripts/report-screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target report_test >/dev/null
rm -f docs/report.png
QT_QPA_PLATFORM=offscreen REPORT_SCREENSHOT="$PWD/docs/report.png" \
  build/tests/report_test --gtest_filter='*InChromium*' >/dev/null
[ -f docs/report.png ] || { echo "no screenshot was taken" >&2; exit 1; }
echo "wrote docs/report.png"
