#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# radiojutrozorpro_<version>_amd64.deb in the build folder. Extra arguments go
# to the configure step, e.g. -DRJ_STREAM_HOST=192.0.2.10.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}

bash "$here/tools/setup.sh" --package
RJ_BUILD_DIR="$build" bash "$here/tools/build.sh" "$@"
(cd "$build" && cpack -G DEB)
