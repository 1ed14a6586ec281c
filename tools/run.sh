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

# Whether the player's address answers 200 with audio. The demo station's
# port accepts before its source has made the mount, and a player asking then
# gets 404 and waits its retry pause before it asks again.
stream_answers() {
  local line status="" audio=no
  {
    printf 'GET / HTTP/1.0\r\nHost: %s:5000\r\n\r\n' "$host" >&3
    IFS= read -r -t 2 status <&3 || return 1
    while IFS= read -r -t 2 line <&3; do
      line=${line%$'\r'}
      [ -z "$line" ] && break
      case "${line,,}" in
        content-type:*audio/* | content-type:*application/ogg*) audio=yes ;;
      esac
    done
  } 2>/dev/null 3<>"/dev/tcp/$host/5000" || return 1
  [[ "$status" =~ ^HTTP/1\.[01]\ 200 ]] && [ "$audio" = yes ]
}

if [[ "$host" == 127.* ]]; then
  if (exec 3<>"/dev/tcp/$host/5000") 2>/dev/null; then
    echo "run: a station already listens on $host:5000; the player uses it."
  else
    PYTHONPATH="$here/tests" /usr/bin/python3 -m testkit.station demo --host "$host" --port 5000 &
    station_pid=$!
    deadline=$((SECONDS + 10))
    until stream_answers; do
      kill -0 "$station_pid" 2>/dev/null || { echo "run: the demo station did not start" >&2; exit 1; }
      if ((SECONDS >= deadline)); then
        echo "run: the demo station's stream did not answer within 10 s; the player starts anyway and retries" >&2
        break
      fi
      sleep 0.1
    done
  fi
fi

"$build/app/RadioJutrozorPro"
