#!/usr/bin/env bash
# Rescue benchmark: sfcopy (the copy engine's worker) next to GNU ddrescue and
# safecopy on the same bad medium, then a healthy file next to cp.
#
# The medium is the tests' bad-media file system: a 256 MiB file with 20 scattered
# unreadable ranges of 512 B to 64 KiB, each failing read taking 20 ms. For every tool
# it prints the wall time, the failing reads the medium saw and the bytes that were not
# recovered, after a first run and after a second run over the bad areas (sfcopy:
# ReplaceAction=4; ddrescue: one retry pass with its map file; safecopy: --stage2).
#
#   bench/bad-media.sh            uses build/ (configure and build it first)
#   BUILD=path bench/bad-media.sh
# Needs /dev/fuse and fusermount3. Not run by the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
badfs=$build/tests/fixtures/sf_badfs
sfcopy=$build/bench/sfcopy
for f in "$badfs" "$sfcopy"; do
  [ -x "$f" ] || { echo "missing $f: build the project first" >&2; exit 2; }
done

install_missing() {
  local missing=()
  command -v ddrescue >/dev/null || missing+=(gddrescue)
  command -v safecopy >/dev/null || missing+=(safecopy)
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}" >/dev/null ||
    echo "could not install ${missing[*]}; those tools are left out" >&2
}
install_missing

. "$root/bench/badfs-mount.sh"
badfs_prepare

size=$((256 * 1024 * 1024))
# 20 ranges at fixed pseudo-random places, sizes 512 B .. 64 KiB in 512 B steps.
awk -v size=$size 'BEGIN {
  srand(42);
  print "file disk.img " size " seed=7";
  print "file good.img " size " seed=7";
  for (i = 0; i < 20; i++) {
    start = int(rand() * (size / 512 - 256)) * 512;
    len = (1 + int(rand() * 128)) * 512;
    print "rule disk.img " start " " start + len " errno=EIO delay=20";
  }
}' > "$work/config"

badfs_mount "$work/config"

cp "$mnt/good.img" "$work/ref.img"
bad_total=$(awk '/^rule/ { n += $4 - $3 } END { print n }' "$work/config")
echo "medium: 256 MiB, 20 bad ranges, $bad_total bytes unreadable, 20 ms per failing read"

failing_reads() {
  awk '/^rule disk.img/ { for (i = 1; i <= NF; i++) if ($i ~ /^attempts=/) { split($i, a, "="); n += a[2] } }
       END { print n + 0 }' "$mnt/.control"
}
reset_counts() { echo reset > "$mnt/.control"; }
not_recovered() { cmp -l "$work/ref.img" "$1" 2>/dev/null | wc -l; }

# run NAME COMMAND...: times one run and prints a row.
run() {
  local name=$1
  shift
  reset_counts
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/out.log" 2>&1 || true
  t1=$(date +%s.%N)
  printf '%-28s %8.2f s %8d failing reads %10d bytes not recovered\n' "$name" \
    "$(echo "$t1 - $t0" | bc)" "$(failing_reads)" "$(not_recovered "$work/target.img")"
}

echo
echo "== bad medium: first run, then a second run over the bad areas"
rm -f "$work/target.img"
run "sfcopy copy" "$sfcopy" Source="$mnt/disk.img" Target="$work/target.img" ReplaceAction=1 \
  RecordFolder="$work/records"
run "sfcopy ReplaceAction=4" "$sfcopy" Source="$mnt/disk.img" Target="$work/target.img" ReplaceAction=4 \
  RecordFolder="$work/records"
# Further passes narrow the recorded blocks down, as a copy job's second stage does.
run "sfcopy ReplaceAction=4 x6" "$sfcopy" Source="$mnt/disk.img" Target="$work/target.img" ReplaceAction=4 \
  Passes=5 RecordFolder="$work/records"

if command -v ddrescue >/dev/null; then
  rm -f "$work/target.img" "$work/ddrescue.map"
  run "ddrescue" ddrescue -q "$mnt/disk.img" "$work/target.img" "$work/ddrescue.map"
  run "ddrescue -r1 (map)" ddrescue -q -r1 "$mnt/disk.img" "$work/target.img" "$work/ddrescue.map"
fi

if command -v safecopy >/dev/null; then
  rm -f "$work/target.img"
  (cd "$work" && rm -f stage1.badblocks stage2.badblocks)
  run "safecopy --stage1" bash -c "cd '$work' && safecopy --stage1 '$mnt/disk.img' '$work/target.img'"
  run "safecopy --stage2" bash -c "cd '$work' && safecopy --stage2 '$mnt/disk.img' '$work/target.img'"
fi

echo
echo "== healthy 1 GiB local file (second of two runs each, synced before each, the final sync timed)"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/healthy.img"
# The copy counts until it is on the disk: sfcopy writes a big file out while it copies,
# cp leaves it all in the page cache.
time_of() {
  local t0 t1
  sync
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  sync
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
for i in 1 2; do
  rm -f "$work/cp.img" "$work/sf.img"
  cp_s=$(time_of cp "$work/healthy.img" "$work/cp.img")
  sf_s=$(time_of "$sfcopy" Source="$work/healthy.img" Target="$work/sf.img" RecordFolder="$work/records")
done
cmp -s "$work/healthy.img" "$work/sf.img" || echo "sfcopy target differs from the source!" >&2
printf '%-28s %8.2f s\n' "cp" "$cp_s" "sfcopy" "$sf_s"
printf 'ratio sfcopy / cp: %.2f\n' "$(echo "$sf_s / $cp_s" | bc -l)"
