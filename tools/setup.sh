#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the player need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libjpeg-dev
  binutils-mingw-w64-i686
  # run: codecs, HTTP source, sound output, font
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-pulseaudio gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  fonts-liberation
  # the local demo station and the tests' real peers
  icecast2 ffmpeg pulseaudio pulseaudio-utils sox libsox-fmt-all
  xvfb xdotool x11-utils imagemagick icoutils
  dbus dbus-x11 at-spi2-core python3 python3-pyatspi python3-gi gir1.2-atspi-2.0
  desktop-file-utils appstream
  procps psmisc curl netcat-openbsd locales-all python3-numpy python3-xlib iproute2 util-linux mpv mpg123
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
