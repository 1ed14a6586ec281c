#!/usr/bin/env bash
# Installs the Debian packages the player needs that are missing:
#   tools/setup.sh            building and running (and the local demo station)
#   tools/setup.sh --package  and making the Debian package (tools/package.sh)
#   tools/setup.sh --tests    and everything the tests run against
#   tools/setup.sh --fuzz     and clang with libFuzzer (tools/fuzz.sh); the
#                             tests only replay the seeds and need no clang
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 libgl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpulse-dev libjpeg-dev
  binutils-mingw-w64-i686
  # run: codecs, HTTP source, font (the sound output is libpulse's, from the build list)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav
  fonts-liberation
  # the local demo station tools/run.sh starts
  icecast2 ffmpeg python3
)
PACKAGE_PACKAGES=(
  # cpack's DEB generator: dpkg-shlibdeps, and file to find the executables
  dpkg-dev file
)
TEST_PACKAGES=(
  # the tests' real peers and the tools that check what they saw
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-pulseaudio
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber sox libsox-fmt-all
  xvfb openbox xdotool x11-utils imagemagick icoutils weston qt6-wayland
  dbus dbus-x11 at-spi2-core python3-dbus python3-pyatspi python3-gi gir1.2-atspi-2.0 gir1.2-gstreamer-1.0
  desktop-file-utils appstream lintian
  procps psmisc curl netcat-openbsd locales-all python3-numpy python3-xlib iproute2 util-linux mpv mpg123
  # the proxy rows: GIO's GNOME and libproxy resolvers and the GNOME proxy settings' schema
  glib-networking gsettings-desktop-schemas
  # the suite's second run on Debian 13 (tools/test_debian13.sh)
  debootstrap
)
FUZZ_PACKAGES=(
  # clang++ and its runtime libraries: libFuzzer and the sanitizers
  clang libclang-rt-dev
)

for arg in "$@"; do
  case "$arg" in
    --package) PACKAGES+=("${PACKAGE_PACKAGES[@]}") ;;
    --tests) PACKAGES+=("${PACKAGE_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
    --fuzz) PACKAGES+=("${FUZZ_PACKAGES[@]}") ;;
    *) echo "usage: tools/setup.sh [--package] [--tests] [--fuzz]" >&2; exit 2 ;;
  esac
done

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
