#!/usr/bin/env bash
# Installs every Debian 12 package Quarn needs to build, run and test.
# Idempotent: apt-get skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libgtkmm-3.0-dev libsoup-3.0-dev nlohmann-json3-dev libsecret-1-dev webp-pixbuf-loader \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav \
  libopus-dev libopus0 libogg-dev libopusfile-dev libcodec2-dev \
  libsodium-dev libgeoclue-2-dev libicu-dev libprotozero-dev libshp-dev zlib1g-dev \
  libnetcdf-dev libgeonames-dev gmt-gshhg-low \
  clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libxtst-dev xvfb xauth dbus dbus-x11 dbus-user-session gnome-keyring libsecret-tools \
  at-spi2-core libatspi2.0-dev \
  fontconfig fonts-dejavu-core fonts-noto-color-emoji fonts-material-design-icons-iconfont \
  opus-tools codec2 sox espeak-ng time python3 lld
