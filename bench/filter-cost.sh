#!/usr/bin/env bash
# What an encrypting folder configured elsewhere costs a copy that never touches it:
# sfcopy copies the same tree of small files (1-64 KiB, 100 a folder) with a home that
# configures no filter and with a home whose filters settings name an encrypting folder
# on the same disk, the two taking turns round by round. Prints the median seconds of
# each (final sync included, and by exit), the median of the per-round ratios, and the
# system calls per file of one traced copy of each (strace -f -c; in the data folder),
# and, where perf is installed, of one untraced copy counted by the kernel.
#
#   bench/filter-cost.sh
#     SF_BENCH_DIR=<folder>      data and copies (default: a temporary folder; the data
#                                is kept and reused for the same count)
#     SF_BENCH_COUNT=20000       number of small files
#     SF_BENCH_ROUNDS=5          copies per home; the median counts
#     SF_BENCH_SFCOPY=<binary>   the sfcopy to measure (default: this tree's, built)
#
# Goal: with the filter configured, system calls per file within 1 of the plain copy
# and no more than 13; time within 3 %.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench-lib.sh"
count=${SF_BENCH_COUNT:-20000}
rounds=${SF_BENCH_ROUNDS:-5}
base=${SF_BENCH_DIR:-${TMPDIR:-/tmp}/sf-filter-cost}
sfcopy=$(bench_sfcopy "$root")
command -v strace >/dev/null || { echo "filter-cost: strace is missing" >&2; exit 2; }

mkdir -p "$base"
data="$base/data-$count"
out="$base/out"
secret="$base/secret"
if [ ! -f "$data/.complete" ]; then
  echo "making $count files under $data ..."
  rm -rf "$data"
  make_small_files "$data/small" "$count" 100 "d%04d" "f%06d.bin" 1024 65536 7
  sync
  touch "$data/.complete"
fi
mkdir -p "$secret"

# home NAME [FILTERED]: a fresh home; with FILTERED its filters settings name $secret.
home() {
  local h="$base/home-$1"
  bench_home "$h"
  if [ "${2:-}" = filtered ]; then
    local settings="$h/config/Brindlewax/Quillmere/FileSystemFilters"
    mkdir -p "$settings"
    printf '[Filters/List]\nF=1\n[Filters/Paths/F]\nPath=%s\nTypes=T\n[Filters/Types/T]\nType=TBlowfishCryptoFilterStream\nPassword=bench\n' \
      "$secret" >"$settings/FileSystemFilters.ini"
  fi
  echo "$h"
}
plain_home=$(home plain)
filtered_home=$(home filtered filtered)
copy() {  # HOME: one copy of the tree into $out
  in_bench_home "$1" "$sfcopy" job "Source=$data/small" "Target=$out" ReplaceAction=1 UsePrefetch=1 >/dev/null
}

# The filter is in force for that home: a file copied into the folder is enciphered.
rm -rf "$secret"/* "$out"
probe=$(find "$data/small" -type f -print -quit)
in_bench_home "$filtered_home" "$sfcopy" job "Source=$probe" "Target=$secret" ReplaceAction=1 >/dev/null
if cmp -s "$probe" "$secret/$(basename "$probe")"; then
  echo "filter-cost: the filter is not in force (the probe was stored plain)" >&2
  exit 1
fi
rm -rf "$secret"/*

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() {  # HOME: "exit_seconds sync_seconds"
  rm -rf "$out"
  sync
  find "$data/small" -type f -exec cat {} + >/dev/null
  local start mid end
  start=$(date +%s.%N)
  copy "$1"
  mid=$(date +%s.%N)
  sync
  end=$(date +%s.%N)
  diff -rq "$data/small" "$out/small" >/dev/null || { echo "filter-cost: the copy differs" >&2; exit 1; }
  echo "$(echo "$mid - $start" | bc -l) $(echo "$end - $start" | bc -l)"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$base/plain.times"
: >"$base/filtered.times"
: >"$base/ratios"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then
    p=$(timed "$plain_home")
    f=$(timed "$filtered_home")
  else
    f=$(timed "$filtered_home")
    p=$(timed "$plain_home")
  fi
  echo "$p" >>"$base/plain.times"
  echo "$f" >>"$base/filtered.times"
  read -r pe ps <<<"$p"
  read -r fe fs <<<"$f"
  echo "$(echo "$fe / $pe" | bc -l) $(echo "$fs / $ps" | bc -l)" >>"$base/ratios"
  printf 'round %d: plain %.3f s (exit %.3f), filter configured %.3f s (exit %.3f)\n' "$r" "$ps" "$pe" "$fs" "$fe"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# System calls per file of one traced copy, and the same without futex, whose count
# follows how the threads happen to meet on a busy machine rather than the work.
calls() {  # HOME NAME
  rm -rf "$out"
  in_bench_home "$1" strace -f -c -o "$base/strace-$2.out" "$sfcopy" job "Source=$data/small" "Target=$out" \
    ReplaceAction=1 UsePrefetch=1 >/dev/null
  awk -v n="$count" '$NF == "futex" { f = $4 } $NF == "total" { t = $4 } END { printf "%.2f %.2f", t / n, (t - f) / n }' \
    "$base/strace-$2.out"
}
read -r plain_calls plain_nofutex <<<"$(calls "$plain_home" plain)"
read -r filtered_calls filtered_nofutex <<<"$(calls "$filtered_home" filtered)"
# The same counted by the kernel's trace point, which slows no call: under strace every
# call waits for the tracer, so the threads meet far more often and futex grows with it.
perf_calls() {  # HOME NAME
  rm -rf "$out"
  in_bench_home "$1" perf stat -x, -e raw_syscalls:sys_enter -o "$base/perf-$2.out" "$sfcopy" job \
    "Source=$data/small" "Target=$out" ReplaceAction=1 UsePrefetch=1 >/dev/null 2>&1 || return 0
  awk -F, -v n="$count" '$3 == "raw_syscalls:sys_enter" { printf "%.2f", $1 / n }' "$base/perf-$2.out"
}
plain_perf=""
filtered_perf=""
if command -v perf >/dev/null; then
  plain_perf=$(perf_calls "$plain_home" plain)
  filtered_perf=$(perf_calls "$filtered_home" filtered)
fi
rm -rf "$out"

col() { awk -v c="$1" '{ print $c }' "$2" | median; }
printf '\n%d files, %d rounds, medians (final sync included; by exit in brackets)\n' "$count" "$rounds"
printf '  plain home:          %.3f s (%.3f s)  %s calls a file (%s without futex)\n' \
  "$(col 2 "$base/plain.times")" "$(col 1 "$base/plain.times")" "$plain_calls" "$plain_nofutex"
printf '  filter configured:   %.3f s (%.3f s)  %s calls a file (%s without futex)\n' \
  "$(col 2 "$base/filtered.times")" "$(col 1 "$base/filtered.times")" "$filtered_calls" "$filtered_nofutex"
printf '  ratio, per round:    %.3f (%.3f by exit)\n' "$(col 2 "$base/ratios")" "$(col 1 "$base/ratios")"
if [ -n "$plain_perf" ] && [ -n "$filtered_perf" ]; then
  printf '  untraced (perf):     plain %s, filter configured %s calls a file\n' "$plain_perf" "$filtered_perf"
  ok=$(echo "$filtered_perf - $plain_perf <= 1 && $filtered_perf <= 13" | bc -l)
  echo "goal, calls within 1 of plain and at most 13 (untraced): $([ "$ok" = 1 ] && echo met || echo missed)"
fi
ok=$(echo "$filtered_calls - $plain_calls <= 1 && $filtered_calls <= 13" | bc -l)
echo "goal, calls within 1 of plain and at most 13 (strace): $([ "$ok" = 1 ] && echo met || echo missed)"
ok=$(echo "$(col 2 "$base/ratios") <= 1.03" | bc -l)
echo "goal, time within 3 %: $([ "$ok" = 1 ] && echo met || echo missed)"
