#!/usr/bin/env bash
# Configures and builds into ./build (or $RJ_BUILD_DIR). Extra arguments go to
# the configure step, e.g. -DRJ_STREAM_HOST=192.0.2.10.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
