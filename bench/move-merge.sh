#!/usr/bin/env bash
# A move on one disk into a target that already holds the moved folder: the folder
# itself cannot be renamed there, so each of its 2,000 subfolders is renamed on its
# own and every later entry is asked whether a renamed folder holds it. sfcopy moves
# trees of 2,000 folders with 1, 10 and 100 files each (2,000 to 200,000 files); prints
# the median seconds and user CPU per entry of each size and their ratio to the
# smallest: linear when the ratios stay near 1. Every run is checked: the target equal
# to the tree, no file left in the source.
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
sfcopy=${SF_BENCH_SFCOPY:-}
if [ -z "$sfcopy" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target sfcopy >/dev/null
  sfcopy="$root/build/bench/sfcopy"
fi
[ -x /usr/bin/time ] || { echo "move-merge: /usr/bin/time is missing" >&2; exit 2; }

mkdir -p "$base"
h="$base/home"
rm -rf "$h"
mkdir -p "$h/config" "$h/data" "$h/cache" "$h/run" "$h/common"
chmod 700 "$h/run"
work="$base/work"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
first=""
printf '%9s %8s %10s %12s %12s %14s\n' files entries seconds "us/entry" "user us/e" "÷ smallest"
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
    env HOME="$h" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" XDG_CACHE_HOME="$h/cache" \
      XDG_RUNTIME_DIR="$h/run" STEADFILE_COMMON_APPDATA="$h/common" \
      /usr/bin/time -f "%e %U" -o "$base/time.out" \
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
  [ -z "$first" ] && first=$per_entry
  printf '%9d %8d %10.3f %12.2f %12.2f %14.2f\n' "$files" "$entries" "$secs" "$per_entry" "$user_entry" \
    "$(echo "$per_entry / $first" | bc -l)"
done
rm -rf "$work"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
