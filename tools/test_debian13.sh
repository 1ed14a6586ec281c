#!/usr/bin/env bash
# Runs the suite once more on Debian 13 (trixie), whose GStreamer, Qt,
# PipeWire and library names differ from Debian 12's: in a chroot made with
# debootstrap from Debian's archive, with the working tree copied in and the
# packages installed by the project's own tools/setup.sh --tests. The plain
# build only; the sanitizer pass stays with the host's run.
#
# The bootstrapped root stays in the build folder ($RJ_BUILD_DIR, default
# build/) as debian13-root/, with its packages installed and its build folder,
# so a second run neither bootstraps nor installs and builds only what
# changed. RJ_DEBIAN13_FRESH=1 throws it away and starts again.
#
# Needs root: debootstrap, chroot and mounts. The exit status is the suite's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${RJ_BUILD_DIR:-$here/build}
mirror=http://deb.debian.org/debian
suite=trixie

if [ "$(id -u)" -ne 0 ]; then
  echo "test_debian13: needs root for debootstrap, chroot and mounts" >&2
  exit 2
fi

mkdir -p "$build"
build=$(cd "$build" && pwd)
root=$build/debian13-root
# A bootstrap grows here and is renamed only once debootstrap has finished,
# so a root that exists is always a whole one, even after a Ctrl-C.
partial=$root.partial

say() { echo "test_debian13: [${SECONDS}s] $*"; }

# Mount points at or below $1, deepest first, as this mount namespace sees them.
mounts_under() {
  findmnt -rn -o TARGET | sed 's/\\x20/ /g' | awk -v d="$1" 'index($0, d) == 1 && (length($0) == length(d) || substr($0, length(d) + 1, 1) == "/")' | sort -r
}

unmount_under() {
  local target
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    umount "$target" 2>/dev/null || umount -l "$target" || say "could not unmount $target"
  done < <(mounts_under "$1")
}

# Processes whose root is the chroot: whatever the suite left behind (a
# daemon outliving its test) would keep the mounts busy.
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    if [ "$r" = "$1" ]; then echo "${p#/proc/}"; fi
  done
}

stop_chroot_processes() {
  local pids i
  pids=$(chroot_pids "$1")
  [ -n "$pids" ] || return 0
  say "stopping what is left in the chroot: $(echo $pids)"
  kill -TERM $pids 2>/dev/null || true
  for i in $(seq 50); do
    pids=$(chroot_pids "$1")
    [ -n "$pids" ] || return 0
    sleep 0.1
  done
  kill -KILL $pids 2>/dev/null || true
  sleep 0.2
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for dir in "$root" "$partial"; do
    if [ -d "$dir" ]; then
      stop_chroot_processes "$dir"
      unmount_under "$dir"
    fi
  done
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Never remove a root that still has mounts below it: the devices bound into
# its /dev are the host's.
remove_root() {
  if [ -n "$(mounts_under "$1")" ]; then
    say "$1 still has mounts below it; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1"
}

if [ "${RJ_DEBIAN13_FRESH:-0}" = 1 ] && [ -d "$root" ]; then
  say "RJ_DEBIAN13_FRESH=1: removing the cached root"
  remove_root "$root"
fi

if [ -d "$root" ]; then
  say "reusing $root"
else
  [ -e "$partial" ] && remove_root "$partial"
  say "bootstrapping $suite from $mirror into $partial"
  debootstrap --variant=minbase "$suite" "$partial" "$mirror"
  # Packages must not start their daemons inside the chroot (icecast2, dbus):
  # the tests start their own, and a service left running would keep it busy.
  printf '#!/bin/sh\nexit 101\n' > "$partial/usr/sbin/policy-rc.d"
  chmod 755 "$partial/usr/sbin/policy-rc.d"
  mv "$partial" "$root"
fi

# What the tests and apt need from a running system. /dev is a folder of the
# chroot's own with only the host's few plain devices bound into it, not the
# host's /dev: an rm -rf of the build folder during a run then fails on them
# instead of deleting the host's device nodes. Terminals, shared memory, /tmp
# and /run are the chroot's own.
mount_in() {
  local where=$root$1
  shift
  mkdir -p "$where"
  mount "$@" "$where"
}
mount_in /proc -t proc proc
mount_in /sys -t sysfs -o ro sysfs
mount_in /dev -t tmpfs -o mode=755,nosuid tmpfs
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mount_in /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in /tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in /run -t tmpfs -o mode=755,nosuid,nodev tmpfs
mkdir -p "$root/run/lock" "$root/run/user"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The working tree as it is, uncommitted changes included, without git's
# store, build folders (the one holding this root among them) and caches.
say "copying the working tree to /src"
rm -rf --one-file-system "$root/src"
mkdir -p "$root/src"
excludes=(--exclude=./.git --exclude='./build*' --exclude=./tests/artifacts --exclude=__pycache__
          --exclude='*.pyc' --exclude-tag-all=CMakeCache.txt)
case "$build/" in
  "$here"/*) excludes+=("--exclude=./${build#"$here"/}") ;;
esac
tar -C "$here" "${excludes[@]}" -cf - . | tar -C "$root/src" -xf -

# In the background and waited for, so that a Ctrl-C or a TERM is acted on
# at once, not when the suite is over. Job control gives the job its own
# process group with SIGINT left as it was: a shell ignores SIGINT in its
# background jobs otherwise, and the tests stop their recorders with it.
in_chroot() {
  local child
  set -m
  chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null &
  child=$!
  set +m
  wait "$child"
}

say "installing what is missing (tools/setup.sh --tests)"
# An install cut short by an earlier Ctrl-C is finished first.
in_chroot dpkg --configure -a
in_chroot bash /src/tools/setup.sh --tests
in_chroot apt-get clean

say "building and running the suite on $(cat "$root/etc/debian_version")"
status=0
in_chroot env RJ_BUILD_DIR=/build RJ_SKIP_SANITIZERS=1 RJ_SKIP_DEBIAN13=1 bash /src/tools/test.sh || status=$?
say "the suite on Debian 13 ended with status $status"
exit $status
