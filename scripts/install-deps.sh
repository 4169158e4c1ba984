#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, running and testing the station
# need; does nothing when they are all there already.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qtbase5-dev qtbase5-dev-tools qtmultimedia5-dev libqt5multimedia5-plugins
  libopencv-dev libavcodec-dev libavformat-dev libavutil-dev
  libxxhash-dev libsqlite3-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-dejavu-core fonts-inconsolata fontconfig
  xvfb xauth
)
case "${1:-}" in
  --tests) packages+=(clang libclang-rt-14-dev procps chromium parallel python3-junitparser libxml2-utils ffmpeg xdotool) ;;
  --screenshots) packages+=(xdotool imagemagick) ;;
  --bench) packages+=(python3-opencv linux-perf) ;;  # the Python peer of bench/region_bench, perf
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
