#!/usr/bin/env bash
# The folder picker next to a folder whose listing does not answer (a share that is off)
# and one that cannot be read: the longest GUI-thread stall while the medium stalls.
#
#   bench/picker-stall.sh [seconds]   uses build/ (configure and build it first)
#   BUILD=path bench/picker-stall.sh
# Needs /dev/fuse and fusermount3. Not run by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
badfs=$build/tests/fixtures/sf_badfs
bench=$build/bench/picker_stall_bench
for f in "$badfs" "$bench"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 2; }
done
. "$root/bench/badfs-mount.sh"
badfs_prepare
printf 'dir locked errno=EACCES\ndir ok\ndir stall stall=600000 liststall=1\nfile f.txt 4\n' >"$work/config"
badfs_mount "$work/config"
HOME=$work XDG_CONFIG_HOME=$work/config.d QT_QPA_PLATFORM=offscreen "$bench" "$mnt" "${1:-5}"
# Ends the stall so the file system can go.
printf 'dir stall\n' >"$mnt/.control" || true
