#!/usr/bin/env bash
# Installs what is missing (the tests' peers too), builds, and runs every
# test; then builds once more with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the suite again; then runs the plain
# suite on Debian 13 in a chroot (tools/test_debian13.sh).
#   RJ_SKIP_SANITIZERS=1  skips the sanitizer pass
#   RJ_SKIP_DEBIAN13=1    skips the Debian 13 pass
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}

bash "$here/tools/setup.sh" --tests
RJ_BUILD_DIR="$build" bash "$here/tools/build.sh"
# The tests run in a network namespace of their own where one can be made:
# its loopback is private, so their stations on 127.0.0.1:5000 never meet a
# real one, and nothing they start can reach beyond this machine.
isolated() {
  if unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
  else
    "$@"
  fi
}

# Side by side as far as the tests allow: those that time what is heard are
# marked RUN_SERIAL in tests/*/CMakeLists.txt and run alone.
jobs=$(nproc)
status=0
(cd "$build" && isolated ctest --output-on-failure --timeout 600 -j"$jobs") || status=$?

if [ "${RJ_SKIP_SANITIZERS:-0}" != 1 ]; then
  asan="$build-asan"
  RJ_BUILD_DIR="$asan" bash "$here/tools/build.sh" -DRJ_SANITIZE=ON
  # GLib, GStreamer and Qt keep caches for the whole process that LeakSanitizer
  # would list at exit; leaks are tracked with the fd/thread soak and valgrind.
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     isolated ctest --output-on-failure --timeout 900 -j"$jobs") || status=$?
fi

if [ "${RJ_SKIP_DEBIAN13:-0}" != 1 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env RJ_BUILD_DIR="$build" bash "$here/tools/test_debian13.sh" || status=$?
fi
exit $status
