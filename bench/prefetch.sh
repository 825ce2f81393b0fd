#!/usr/bin/env bash
# Sequential copy of one file with and without the read-ahead, next to cp and dd on
# the same data in the same run. The source is dropped from the page cache before
# every copy, so each one reads the disk.
#   bench/prefetch.sh            SIZE_MB=512 BLOCK_KB=1024 BENCH_DIR=<temporary folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${SIZE_MB:-512}
block_kb=${BLOCK_KB:-1024}
rounds=${ROUNDS:-3}
dir=${BENCH_DIR:-$(mktemp -d)}
trap 'rm -f "$dir/src.bin" "$dir/dst.bin"' EXIT

cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target prefetch_bench >/dev/null
bench="$root/build/bench/prefetch_bench"

head -c "${size_mb}M" /dev/urandom >"$dir/src.bin"
sync

# Seconds of one copy, from an evicted source to a target flushed to disk.
timed() {
  rm -f "$dir/dst.bin"
  "$bench" evict "$dir/src.bin"
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  cmp -s "$dir/src.bin" "$dir/dst.bin" || { echo "copy differs: $*" >&2; exit 1; }
  echo "$end - $start" | bc -l
}

best() {  # the fastest of the rounds
  local b="" t
  for _ in $(seq "$rounds"); do
    t=$(timed "$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

cp_s=$(best sh -c "cp '$dir/src.bin' '$dir/dst.bin' && sync '$dir/dst.bin'")
dd_s=$(best dd if="$dir/src.bin" of="$dir/dst.bin" bs="${block_kb}K" conv=fdatasync status=none)
plain_s=$(best "$bench" plain "$dir/src.bin" "$dir/dst.bin" "$block_kb")
pre_s=$(best "$bench" prefetch "$dir/src.bin" "$dir/dst.bin" "$block_kb")

printf '%s MiB, %s KiB blocks, best of %s, folder %s\n' "$size_mb" "$block_kb" "$rounds" "$dir"
for row in "cp:$cp_s" "dd:$dd_s" "plain reads:$plain_s" "read-ahead:$pre_s"; do
  name=${row%%:*}
  s=${row#*:}
  printf '%-12s %8.3f s  %8.1f MiB/s  read-ahead/this %.2f\n' "$name" "$s" "$(echo "$size_mb / $s" | bc -l)" \
    "$(echo "$pre_s / $s" | bc -l)"
done
