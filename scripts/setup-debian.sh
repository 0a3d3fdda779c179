#!/usr/bin/env bash
# Installs every Debian package that building and testing need. Idempotent:
# when all are present it touches nothing and needs no network.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libosip2-dev libtinyxml2-dev libxml2-utils
  locales
  sip-tester kamailio
  clang libclang-rt-14-dev
  ffmpeg
  libhttp-parser-dev libssl-dev curl wrk python3-websockets
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gir1.2-gst-rtsp-server-1.0 python3-gi tshark
  libcurl4-openssl-dev libavformat-dev libavcodec-dev libavutil-dev
  onvif-tools iproute2 python3
  qt6-base-dev xvfb xauth x11-utils fonts-noto-cjk
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so that tests can show that numbers on the wire
# do not follow the process locale.
locale -a | grep -qix 'de_DE.utf8' || $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
