#!/usr/bin/env bash
# Record saves over a whole file: sfcopy copies a file with N unreadable sectors, one
# in every 8 KiB, in 4 KiB blocks, so its record grows to N entries. The record is
# saved at checkpoints, so the time per bad block should stay flat as N grows (it
# grew with N when every bad block rewrote the whole record). Then the medium heals and
# a repair re-reads the N recorded blocks: its time per block should stay flat too.
#
#   bench/record-saves.sh [N...]     default: 2000 8000 32000 64000
#   BUILD=path bench/record-saves.sh
# Needs /dev/fuse and fusermount3. Not run by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
badfs=$build/tests/fixtures/sf_badfs
sfcopy=$build/bench/sfcopy
for f in "$badfs" "$sfcopy"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 2; }
done
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(2000 8000 32000 64000)

. "$root/bench/badfs-mount.sh"
badfs_prepare

{
  for n in "${counts[@]}"; do
    echo "file bad$n.img $((n * 8192)) seed=5"
    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "rule bad" n ".img " i * 8192 + 4096 " " i * 8192 + 4608 " errno=EIO" }'
  done
} > "$work/config"
badfs_mount "$work/config"

printf '%8s %10s %14s %12s %14s\n' "bad" "seconds" "ms per 1000" "repair s" "ms per 1000"
for n in "${counts[@]}"; do
  rm -rf "$work/out" && mkdir -p "$work/out"
  start=$(date +%s.%N)
  "$sfcopy" Source="$mnt/bad$n.img" Target="$work/out/bad$n.img" BlockToReadKB=4 \
    RecordFolder="$work/out/records" >"$work/out/json" 2>&1 || true
  end=$(date +%s.%N)
  # The medium heals: the repair reads every recorded block once and drops its entry.
  echo "clear bad$n.img" >"$mnt/.control"
  "$sfcopy" job Source="$mnt/bad$n.img" Target="$work/out" ReplaceAction=4 \
    RecordFolder="$work/out/records" >"$work/out/json2" 2>&1 || true
  done_=$(date +%s.%N)
  grep -q '"partial": 0' "$work/out/json2" || { echo "repair left bad blocks:" >&2; cat "$work/out/json2" >&2; }
  awk -v n="$n" -v s="$start" -v e="$end" -v r="$done_" \
    'BEGIN { printf "%8d %10.2f %14.1f %12.2f %14.1f\n", n, e - s, (e - s) * 1000000 / n, r - e, (r - e) * 1000000 / n }'
done
