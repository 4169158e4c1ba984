#!/usr/bin/env bash
# Builds the station and its tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs the whole test suite there, leak detection on. Exits non-zero on any
# failure, leak or undefined behaviour. Arguments go to ctest (for example -R FaultTest).
# JOBS sets the parallel build and test jobs (default: all processors).
#
# At the end it prints the wall and CPU time of the build and of the tests: the CPU time
# divided by the cores of another machine estimates its wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build-asan"
jobs="${JOBS:-$(nproc)}"

# Set before the build too: the build runs every test executable to list its tests.
export QT_QPA_PLATFORM=offscreen
# Leaks in the station's own code fail the test; the suppressions cover system libraries only.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# OpenCV probes its gPhoto2 back end on every open; libgphoto2 leaks there from a plugin it has
# unloaded by the time of the report, so no suppression can name it. The station never uses
# gPhoto2 cameras: leave the back end out.
export OPENCV_VIDEOIO_PRIORITY_GPHOTO2=0

cmake -S "$root" -B "$build" -DCAMERA_CHECK_SANITIZE=ON -DCAMERA_CHECK_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

timing="$(mktemp)"
log="$(mktemp)"
trap 'rm -f "$timing" "$log"' EXIT
# bash's own timing (wall, user, system of the command and its children), written to $timing.
TIMEFORMAT='%R %U %S'
{ time cmake --build "$build" -j"$jobs" 2>&3; } 3>&2 2>"$timing"
read -r build_wall build_user build_sys <"$timing"

status=0
{ time ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@" </dev/null 2>&3 | tee "$log"; } 3>&2 2>"$timing" \
  || status=$?
read -r test_wall test_user test_sys <"$timing"
# The longest test bounds the wall time from below however many cores there are.
longest="$(sed -n 's/.*Test *#.* \([0-9.]*\) sec$/\1/p' "$log" | sort -g | tail -n 1)"

awk -v bw="$build_wall" -v bu="$build_user" -v bs="$build_sys" -v tw="$test_wall" -v tu="$test_user" \
    -v ts="$test_sys" -v longest="${longest:-0}" -v jobs="$jobs" -v cpus="$(nproc)" 'BEGIN {
  printf "[sanitize] %d jobs on %d processors\n", jobs, cpus
  printf "[sanitize] build: %.0f s wall, %.0f s CPU\n", bw, bu + bs
  printf "[sanitize] tests: %.0f s wall, %.0f s CPU, longest test %.0f s\n", tw, tu + ts, longest
  t2 = (tu + ts) / 2
  if (t2 < longest) t2 = longest
  printf "[sanitize] estimate on 2 cores: build %.0f s, tests %.0f s\n", (bu + bs) / 2, t2
}'
exit "$status"
