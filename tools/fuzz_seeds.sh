#!/usr/bin/env bash
# Writes the pure tests' table rows as seeds of the fuzz targets
# (tests/fuzz/seeds/TARGET/table-*), replacing the ones written before:
# run it after adding or changing a row, and commit what it writes. The
# hand-made seeds beside them are left alone. Builds the pure tests into
# ./build (or $RJ_BUILD_DIR) when they are missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j2 --target tst_media_pure >/dev/null
seeds=$here/tests/fuzz/seeds
find "$seeds" -name 'table-*' -type f -delete
RJ_FUZZ_SEEDS=$seeds "$build/tests/media/tst_media_pure" >/dev/null
for folder in "$seeds"/*/; do
  echo "$(basename "$folder"): $(find "$folder" -name 'table-*' -type f | wc -l) table rows, $(find "$folder" -type f ! -name 'table-*' | wc -l) others"
done
