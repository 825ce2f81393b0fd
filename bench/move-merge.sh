#!/usr/bin/env bash
# A move on one disk into a target that already holds the moved folder: the folder
# itself cannot be renamed there, so each of its 2,000 subfolders is renamed on its
# own and every later entry is asked whether a renamed folder holds it. sfcopy moves
# trees of 2,000 folders with 1, 10 and 100 files each (2,000 to 200,000 files); prints
# the median seconds and user CPU per entry of each size, and what each entry added over
# the size before costs (start-up left out): linear when that stays level from size to
# size. Every run is checked: the target equal to the tree, no file left in the source.
#
#   bench/move-merge.sh
#     SF_BENCH_DIR=<folder>          data and moves (default: a temporary folder)
#     SF_BENCH_MOVE_SIZES="1 10 100" files a folder
#     SF_BENCH_FOLDERS=2000          folders in the tree
#     SF_BENCH_ROUNDS=3              moves per size; the median counts
#     SF_BENCH_SFCOPY=<binary>       the sfcopy to measure (default: this tree's, built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench-lib.sh"
sizes=${SF_BENCH_MOVE_SIZES:-1 10 100}
folders=${SF_BENCH_FOLDERS:-2000}
rounds=${SF_BENCH_ROUNDS:-3}
base=${SF_BENCH_DIR:-${TMPDIR:-/tmp}/sf-move-merge}
sfcopy=$(bench_sfcopy "$root")
[ -x /usr/bin/time ] || { echo "move-merge: /usr/bin/time is missing" >&2; exit 2; }

mkdir -p "$base"
h="$base/home"
bench_home "$h"
work="$base/work"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
prev_entries=""
printf '%9s %8s %10s %10s %12s %12s %14s\n' files entries seconds "user s" "us/entry" "user us/e" "added us/e"
for per in $sizes; do
  files=$((folders * per))
  master="$base/tree-$files"
  if [ ! -f "$master/.complete" ]; then
    rm -rf "$master"
    make_small_files "$master/src" "$files" "$per" "d%04d" "f%06d.bin" 256 2048 11
    touch "$master/.complete"
  fi
  entries=$((files + folders + 1))
  : >"$base/times"
  for r in $(seq "$rounds"); do
    rm -rf "$work"
    mkdir -p "$work/dst/src"
    cp -r "$master/src" "$work/src"
    sync
    find "$work/src" -type f -exec cat {} + >/dev/null
    in_bench_home "$h" /usr/bin/time -f "%e %U" -o "$base/time.out" \
      "$sfcopy" job "Source=$work/src" "Target=$work/dst" ReplaceAction=1 MoveContents=1 >/dev/null
    diff -rq "$master/src" "$work/dst/src" >/dev/null || { echo "move-merge: the target differs" >&2; exit 1; }
    left=$( (find "$work/src" -type f 2>/dev/null || true) | wc -l)
    [ "$left" = 0 ] || { echo "move-merge: $left files left in the source" >&2; exit 1; }
    cat "$base/time.out" >>"$base/times"
  done
  secs=$(awk '{ print $1 }' "$base/times" | median)
  user=$(awk '{ print $2 }' "$base/times" | median)
  per_entry=$(echo "$secs * 1000000 / $entries" | bc -l)
  user_entry=$(echo "$user * 1000000 / $entries" | bc -l)
  added="-"
  [ -n "$prev_entries" ] &&
    added=$(printf '%.2f' "$(echo "($secs - $prev_secs) * 1000000 / ($entries - $prev_entries)" | bc -l)")
  prev_entries=$entries
  prev_secs=$secs
  printf '%9d %8d %10.3f %10.3f %12.2f %12.2f %14s\n' "$files" "$entries" "$secs" "$user" "$per_entry" \
    "$user_entry" "$added"
done
rm -rf "$work"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
