#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time on a copy of its committed seed corpus. Any crash makes the
# script fail; libFuzzer leaves the failing input (crash-*, leak-*, timeout-*, oom-*) in
# fuzz-build/out/, with each target's whole output in fuzz-build/out/TARGET.log.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
./scripts/install-deps.sh --tests
CC=clang CXX=clang++ cmake -S . -B fuzz-build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCAMERA_CHECK_FUZZ=ON -DCAMERA_CHECK_TESTS=OFF -DCAMERA_CHECK_BENCH=OFF >/dev/null
cmake --build fuzz-build -j"$(nproc)" --target master_reader_fuzz frame_path_fuzz session_reader_fuzz
mkdir -p fuzz-build/out
# Findings of an earlier run would fail this one: start from none.
rm -f fuzz-build/out/crash-* fuzz-build/out/leak-* fuzz-build/out/timeout-* fuzz-build/out/oom-* \
  fuzz-build/out/slow-unit-*
status=0
for target in master_reader frame_path session_reader; do
  corpus="fuzz-build/out/corpus-$target"
  rm -rf "$corpus"
  cp -r "fuzz/corpus/$target" "$corpus"
  echo "== $target: ${seconds}s"
  # Absolute paths: the frame-path target works in a temporary folder of its own.
  out="$PWD/fuzz-build/out"
  log="$out/$target.log"
  rc=0
  (cd "$out" && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
     LSAN_OPTIONS="suppressions=$PWD/../../scripts/lsan.supp" \
     "../fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
     -rss_limit_mb=4096 -artifact_prefix="$out/" "$out/corpus-$target" </dev/null) >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss|==[0-9]+==ERROR|SUMMARY|Done)' "$log" || true
  # A target that dies without leaving an input behind fails the run as well.
  if [ "$rc" -ne 0 ]; then
    echo "== $target exited with status $rc; its output is in fuzz-build/out/$target.log"
    status=1
  fi
  if ls fuzz-build/out/crash-* fuzz-build/out/leak-* fuzz-build/out/timeout-* fuzz-build/out/oom-* >/dev/null 2>&1; then
    status=1
  fi
done
exit "$status"
