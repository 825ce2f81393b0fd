#!/usr/bin/env bash
# Copy speed of healthy data: one big file and many small ones, copied by sfcopy with
# read-ahead on and off, next to cp -r and rsync -a in the same run. Each tool copies
# each set ROUNDS times cold (page cache dropped; needs root, else left out) and ROUNDS
# times warm (after an untimed read), the tools taking turns round by round; the median
# counts. Prints seconds, ratios to cp and rsync -a, and peak memory, then the targets
# met or missed.
#
#   bench/copy-speed.sh
#     SF_BENCH_DIR=<folder>      data and copies (default: a temporary folder, kept data
#                                is reused when the same sizes are asked again)
#     SF_BENCH_BIG_MB=1024       size of the big file
#     SF_BENCH_SMALL_COUNT=20000 number of small files (1-64 KiB each)
#     SF_BENCH_BLOCK_KB=1024     sfcopy's block size
#     SF_BENCH_ROUNDS=3          copies per tool, set and cache state; the median counts
#     SF_BENCH_CACHE="cold warm" which cache states to run
#
# The timed part of each copy includes a final sync, so every tool has put its data
# on the disk when its clock stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
big_mb=${SF_BENCH_BIG_MB:-1024}
small_count=${SF_BENCH_SMALL_COUNT:-20000}
block_kb=${SF_BENCH_BLOCK_KB:-1024}
rounds=${SF_BENCH_ROUNDS:-3}
caches=${SF_BENCH_CACHE:-cold warm}

for tool in cp rsync python3; do
  command -v "$tool" >/dev/null || { echo "copy-speed: $tool is missing" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "copy-speed: /usr/bin/time is missing (scripts/setup-deps)" >&2; exit 2; }

base=${SF_BENCH_DIR:-${TMPDIR:-/tmp}/sf-copy-speed}
mkdir -p "$base"
data="$base/data-${big_mb}m-${small_count}"
out="$base/out"
log="$base/log"
mkdir -p "$log"

cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target sfcopy >/dev/null
sfcopy="$root/build/bench/sfcopy"

# ---- data, made once

small_kib=$((small_count * 33))  # the mean size, about
need_kib=$(( (big_mb * 1024 + small_kib) * 2 + 512 * 1024 ))
[ -f "$data/.complete" ] && need_kib=$(( (big_mb * 1024 + small_kib) + 512 * 1024 ))
avail_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$avail_kib" -lt "$need_kib" ]; then
  echo "copy-speed: $base has $((avail_kib / 1024)) MiB free, needs $((need_kib / 1024)) MiB" >&2
  exit 2
fi

if [ ! -f "$data/.complete" ]; then
  echo "making the data under $data ..."
  rm -rf "$data"
  mkdir -p "$data/small"
  python3 - "$data" "$big_mb" "$small_count" <<'PY'
import os, random, sys
data, big_mb, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(os.path.join(data, "big.bin"), "wb") as f:
    for i in range(big_mb):
        f.write(random.Random(1000003 + i).randbytes(1 << 20))
sizes = random.Random(7)
for i in range(count):
    folder = os.path.join(data, "small", "d%03d" % (i // 200))
    os.makedirs(folder, exist_ok=True)
    size = sizes.randint(1024, 64 * 1024)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(random.Random(i).randbytes(size))
PY
  sync
  touch "$data/.complete"
fi

# ---- one timed copy

as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1
if [ "$as_root" = 0 ] && [[ " $caches " == *" cold "* ]]; then
  echo "copy-speed: dropping the page cache needs root: cold copies are left out" >&2
  caches=${caches//cold/}
fi

prepare() {  # SOURCE CACHE: the source as every copy finds it
  sync
  if [ "$2" = cold ]; then
    echo 3 >/proc/sys/vm/drop_caches
  else
    find "$1" -type f -exec cat {} + >/dev/null
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run NAME SOURCE CACHE COMMAND...: one timed copy; prints "seconds peak_kib". The copy
# must match the source.
run() {
  local name=$1 source=$2 cache=$3
  shift 3
  local start end rss target
  rm -rf "$out"
  mkdir -p "$out"
  prepare "$source" "$cache"
  start=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$log/$name.time" "$@" >"$log/$name.out" 2>"$log/$name.err"; then
    echo "copy-speed: $name failed, see $log/$name.err" >&2
    exit 1
  fi
  sync
  end=$(date +%s.%N)
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log/$name.time")
  target="$out/$(basename "$source")"
  if [ -d "$source" ]; then
    diff -rq "$source" "$target" >/dev/null 2>&1 || { echo "copy-speed: $name copy differs" >&2; exit 1; }
  else
    cmp -s "$source" "$target" || { echo "copy-speed: $name copy differs" >&2; exit 1; }
  fi
  rm -rf "$out"
  echo "$(echo "$end - $start" | bc -l) $rss"
}

sfcopy_cmd() {  # SOURCE PREFETCH
  echo "$sfcopy" job "Source=$1" "Target=$out" ReplaceAction=1 "UsePrefetch=$2" "BlockToReadKB=$block_kb"
}

# The read-ahead budget as the machine computes it: available memory capped by the
# cgroup's room, half of it on one disk, at most 256 MiB.
budget_kib=$(python3 - <<'PY'
import os
avail = 0
for line in open("/proc/meminfo"):
    if line.startswith("MemAvailable:"):
        avail = int(line.split()[1]) * 1024
try:
    group = [l[3:].strip() for l in open("/proc/self/cgroup") if l.startswith("0::")][0]
    parts = [p for p in group.split("/") if p]
    for depth in range(len(parts), -1, -1):
        folder = "/sys/fs/cgroup/" + "/".join(parts[:depth])
        try:
            limit = open(folder + "/memory.max").read().strip()
        except OSError:
            continue
        if limit != "max":
            used = int(open(folder + "/memory.current").read())
            avail = min(avail, max(int(limit) - used, 0))
except (OSError, IndexError):
    pass
div = 16 if avail < 128 << 20 else 2
print(min(avail // div, 256 << 20) // 1024)
PY
)

declare -A secs rss
# measure SET SOURCE: every tool copies the set once per round, the tools taking turns
# (in an order that moves on each round), so a change in the machine's load while the
# benchmark runs falls on all of them alike; the median of each tool's rounds counts.
measure() {
  local set=$1 source=$2
  local cache r i k name res
  local -a names=(cp rsync off on)
  local -a cp_cmd=(cp "$source" "$out/")
  [ -d "$source" ] && cp_cmd=(cp -r "$source" "$out/")
  for cache in $caches; do
    declare -A times=() peak=()
    for r in $(seq "$rounds"); do
      for i in 0 1 2 3; do
        name=${names[$(((i + r - 1) % 4))]}
        k=$set-$cache-$name
        # shellcheck disable=SC2046
        case $name in
          cp) res=$(run "$k" "$source" "$cache" "${cp_cmd[@]}") || exit 1 ;;
          rsync) res=$(run "$k" "$source" "$cache" rsync -a "$source" "$out/") || exit 1 ;;
          off) res=$(run "$k" "$source" "$cache" $(sfcopy_cmd "$source" 0)) || exit 1 ;;
          on) res=$(run "$k" "$source" "$cache" $(sfcopy_cmd "$source" 1)) || exit 1 ;;
        esac
        times[$name]+="${res% *}"$'\n'
        [ "${res#* }" -gt "${peak[$name]:-0}" ] && peak[$name]=${res#* }
      done
    done
    for name in "${names[@]}"; do
      secs[$set-$cache-$name]=$(printf '%s' "${times[$name]}" | median)
      rss[$set-$cache-$name]=${peak[$name]}
    done
    unset times peak
  done
}

echo "big file ${big_mb} MiB, ${small_count} small files, ${block_kb} KiB blocks, median of ${rounds};" \
  "cache states: ${caches}; final sync timed"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

big="$data/big.bin"
small="$data/small"
measure big "$big"
measure small "$small"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

ratio() { echo "scale=3; $1 / $2" | bc -l; }
printf '\n| %-5s | %-5s | %-22s | %9s | %8s | %7s | %7s |\n' set cache tool seconds "peak MiB" "/ cp" "/ rsync"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------- ------- ------------------------ ----------- ---------- --------- ---------
for set in big small; do
  for cache in $caches; do
    for name in cp rsync off on; do
      key=$set-$cache-$name
      [ -n "${secs[$key]:-}" ] || continue
      label=$name
      [ "$name" = cp ] && [ "$set" = small ] && label="cp -r"
      [ "$name" = rsync ] && label="rsync -a"
      [ "$name" = off ] && label="sfcopy, read-ahead off"
      [ "$name" = on ] && label="sfcopy, read-ahead on"
      printf '| %-5s | %-5s | %-22s | %9.3f | %8.1f | %7s | %7s |\n' "$set" "$cache" "$label" "${secs[$key]}" \
        "$(echo "${rss[$key]} / 1024" | bc -l)" "$(ratio "${secs[$key]}" "${secs[$set-$cache-cp]}")" \
        "$(ratio "${secs[$key]}" "${secs[$set-$cache-rsync]}")"
    done
  done
done

verdict() {  # TEXT CONDITION
  if [ "$(echo "$2" | bc -l)" = 1 ]; then echo "met:    $1"; else echo "MISSED: $1"; fi
}
echo
echo "read-ahead budget $((budget_kib / 1024)) MiB"
for set in big small; do
  for cache in $caches; do
    k=$set-$cache
    [ -n "${secs[$k-on]:-}" ] || continue
    verdict "$k: read-ahead on no slower than off ($(ratio "${secs[$k-on]}" "${secs[$k-off]}"))" \
      "${secs[$k-on]} <= ${secs[$k-off]}"
    # One chunk may be in flight beyond the budget.
    verdict "$k: peak memory with read-ahead within the budget over off (+$(((${rss[$k-on]} - ${rss[$k-off]}) / 1024)) MiB)" \
      "${rss[$k-on]} - ${rss[$k-off]} <= $budget_kib + $block_kb"
  done
done
for cache in $caches; do
  k=big-$cache
  [ -n "${secs[$k-on]:-}" ] && verdict "$k: within 10% of cp ($(ratio "${secs[$k-on]}" "${secs[$k-cp]}"))" \
    "${secs[$k-on]} <= ${secs[$k-cp]} * 1.1"
  k=small-$cache
  [ -n "${secs[$k-on]:-}" ] && verdict "$k: ahead of rsync -a ($(ratio "${secs[$k-on]}" "${secs[$k-rsync]}"))" \
    "${secs[$k-on]} < ${secs[$k-rsync]}"
  [ -n "${secs[$k-on]:-}" ] && verdict "$k: within 1.3x of cp -r ($(ratio "${secs[$k-on]}" "${secs[$k-cp]}"))" \
    "${secs[$k-on]} <= ${secs[$k-cp]} * 1.3"
done
exit 0
