#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player. When the stream host
# is a loopback address and nothing listens on its port yet, a local demo
# station (icecast2 with a generated programme) runs for as long as the player.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}

bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" "$@"

host=$(sed -n 's/^RJ_STREAM_HOST:STRING=//p' "$build/CMakeCache.txt")
station_pid=""
cleanup() {
  if [ -n "$station_pid" ]; then
    kill "$station_pid" 2>/dev/null || true
    wait "$station_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT INT TERM

if [[ "$host" == 127.* ]]; then
  if (exec 3<>"/dev/tcp/$host/5000") 2>/dev/null; then
    echo "run: a station already listens on $host:5000; the player uses it."
  else
    /usr/bin/python3 "$here/tools/station.py" demo --host "$host" --port 5000 &
    station_pid=$!
    for _ in $(seq 1 100); do
      (exec 3<>"/dev/tcp/$host/5000") 2>/dev/null && break
      kill -0 "$station_pid" 2>/dev/null || { echo "run: the demo station did not start" >&2; exit 1; }
      sleep 0.1
    done
  fi
fi

"$build/app/RadioJutrozorPro"
