#!/usr/bin/env bash
# Copy speed of healthy data: one big file and many small ones, copied by sfcopy with
# read-ahead on and off and by the program (steadfile-cmd Cmd=DoCopy ... Silent=True,
# offscreen, start-up included), next to cp -r and rsync -a in the same run. Each tool
# copies each set ROUNDS times cold (page cache dropped; needs root, else left out) and
# ROUNDS times warm (after an untimed read), the tools taking turns round by round; the
# median counts. Prints seconds, ratios to cp, rsync -a and sfcopy (and, beside the best
# peer, the median of the ratios round by round), and peak memory
# (for the program: the program's own, not the helper's), then the scaling rows (sfcopy
# and cp -r over growing sets of small files: time, user CPU and peak memory per file), then
# the targets met or missed.
#
#   bench/copy-speed.sh
#     SF_BENCH_DIR=<folder>      data and copies (default: a temporary folder, kept data
#                                is reused when the same sizes are asked again)
#     SF_BENCH_BIG_MB=1024       size of the big file
#     SF_BENCH_SMALL_COUNT=20000 number of small files (1-64 KiB each)
#     SF_BENCH_BLOCK_KB=1024     sfcopy's block size
#     SF_BENCH_ROUNDS=3          copies per tool, set and cache state; the median counts
#     SF_BENCH_CACHE="cold warm" which cache states to run
#     SF_BENCH_SETS="big small"  which of the two sets to copy
#     SF_BENCH_TOOLS="cp rsync off on program"  which tools (cp is always run); "cpt"
#                                adds cp keeping the time stamps (--preserve=timestamps),
#                                which does what a copy here does to each target's times
#     SF_BENCH_SCALE="2000 20000 200000"  file counts of the scaling rows (warm;
#                                "" leaves them out); files of 1-16 KiB, 100 a folder
#     SF_BENCH_SCALE_ROUNDS=3    copies per tool and size in the scaling rows
#     SF_BENCH_LOADED="small"    the sets copied once more, warm, while SF_BENCH_LOAD_PROCS
#                                busy loops hold the cores ("" leaves the loaded run out)
#     SF_BENCH_LOAD_PROCS=<cores> how many busy loops make the load
#
# Each row is printed next to its best peer (cp for the big file, cp -r for the small
# ones) with the ratio, quiet and under load, followed by the system calls per small
# file (perf, else strace) and the goals met or missed.
#
# The timed part of each copy includes a final sync, so every tool has put its data
# on the disk when its clock stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench-lib.sh"
big_mb=${SF_BENCH_BIG_MB:-1024}
small_count=${SF_BENCH_SMALL_COUNT:-20000}
block_kb=${SF_BENCH_BLOCK_KB:-1024}
rounds=${SF_BENCH_ROUNDS:-3}
caches=${SF_BENCH_CACHE:-cold warm}
sets=${SF_BENCH_SETS:-big small}
tools=${SF_BENCH_TOOLS:-cp rsync off on program}
[[ " $tools " == *" cp "* ]] || tools="cp $tools"
scale=${SF_BENCH_SCALE-2000 20000 200000}
scale_rounds=${SF_BENCH_SCALE_ROUNDS:-3}
loaded_sets=${SF_BENCH_LOADED-small}
load_procs=${SF_BENCH_LOAD_PROCS:-$(nproc)}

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
cmake --build "$root/build" --target sfcopy steadfile steadfile-cmd >/dev/null
sfcopy="$root/build/bench/sfcopy"
program_cmd="$root/build/bin/steadfile-cmd"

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

# run NAME SOURCE CACHE COMMAND...: one timed copy; prints "seconds peak_kib user_s exit_s"
# (user CPU of the command itself; seconds to its exit, before the final sync). The copy
# must match the source.
run() {
  local name=$1 source=$2 cache=$3
  shift 3
  local start mid end rss user target
  rm -rf "$out"
  mkdir -p "$out"
  prepare "$source" "$cache"
  start=$(date +%s.%N)
  if ! /usr/bin/time -v -o "$log/$name.time" "$@" >"$log/$name.out" 2>"$log/$name.err"; then
    echo "copy-speed: $name failed, see $log/$name.err" >&2
    exit 1
  fi
  mid=$(date +%s.%N)
  sync
  end=$(date +%s.%N)
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log/$name.time")
  user=$(awk -F': ' '/User time \(seconds\)/ { print $2 }' "$log/$name.time")
  if [[ $name == *-program ]]; then
    rss=$(program_peak_kib)
    program_wait_end || exit 1
  fi
  target="$out/$(basename "$source")"
  if [ -d "$source" ]; then
    diff -rq "$source" "$target" >/dev/null 2>&1 || { echo "copy-speed: $name copy differs" >&2; exit 1; }
  else
    cmp -s "$source" "$target" || { echo "copy-speed: $name copy differs" >&2; exit 1; }
  fi
  rm -rf "$out"
  echo "$(echo "$end - $start" | bc -l) $rss ${user:-0} $(echo "$mid - $start" | bc -l)"
}

# home_env ARRAY FOLDER: a fresh, empty home there; ARRAY becomes the env command that
# runs in it.
home_env() {
  local -n into=$1
  rm -rf "$2"
  mkdir -p "$2/config" "$2/data" "$2/cache" "$2/run" "$2/common"
  chmod 700 "$2/run"
  into=(env HOME="$2" XDG_CONFIG_HOME="$2/config" XDG_DATA_HOME="$2/data" XDG_CACHE_HOME="$2/cache"
    XDG_RUNTIME_DIR="$2/run" STEADFILE_COMMON_APPDATA="$2/common")
}
# The program runs offscreen in a home of its own, so no setting or window of the user's
# takes part. The helper returns when the job has ended; the program stays up a little
# longer, which is waited for untimed.
phome="$base/program-home"
home_env program_env "$phome"
program_env+=(QT_QPA_PLATFORM=offscreen)
# sfcopy too: bad-block records the user's home holds from earlier runs would have every
# target of a job looked up among them.
home_env engine_env "$base/engine-home"
# The program's pids of this run: the helper has ended, the program may still be up.
program_pids() {
  local p
  for p in $(pgrep -u "$(id -u)" -x steadfile 2>/dev/null); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "HOME=$phome" && echo "$p"
  done
  return 0
}
program_peak_kib() {  # the highest VmHWM of this run's program processes
  local p v peak=0
  for p in $(program_pids); do
    v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2>/dev/null || echo 0)
    [ "${v:-0}" -gt "$peak" ] && peak=$v
  done
  echo "$peak"
}
program_wait_end() {
  local i
  for i in $(seq 600); do
    [ -z "$(program_pids)" ] && return 0
    sleep 0.05
  done
  echo "copy-speed: the program did not end after its job" >&2
  return 1
}

sfcopy_cmd() {  # SOURCE PREFETCH
  echo "${engine_env[@]}" "$sfcopy" job "Source=$1" "Target=$out" ReplaceAction=1 "UsePrefetch=$2" "BlockToReadKB=$block_kb"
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

declare -A secs rss paired paired_t exit_secs exit_paired_on
paired_median() {  # TIMES PEER_TIMES (one per line, round by round): median of the ratios
  paste -d' ' <(printf '%s' "$1") <(printf '%s' "$2") | awk '{ printf "%.6f\n", $1 / $2 }' | median
}
phase=""  # "loaded:" while the busy loops run
# measure SET SOURCE: every tool copies the set once per round, the tools taking turns
# (in an order that moves on each round), so a change in the machine's load while the
# benchmark runs falls on all of them alike; the median of each tool's rounds counts.
measure() {
  local set=$1 source=$2
  local cache r i k name res t m e
  local -a names
  read -r -a names <<<"$tools"
  local n=${#names[@]}
  local -a cp_cmd=(cp "$source" "$out/")
  [ -d "$source" ] && cp_cmd=(cp -r "$source" "$out/")
  for cache in $caches; do
    declare -A times=() peak=() exits=()
    for r in $(seq "$rounds"); do
      for i in $(seq 0 $((n - 1))); do
        name=${names[$(((i + r - 1) % n))]}
        k=$set-$cache-$name
        # shellcheck disable=SC2046
        case $name in
          cp) res=$(run "$k" "$source" "$cache" "${cp_cmd[@]}") || exit 1 ;;
          cpt) res=$(run "$k" "$source" "$cache" cp --preserve=timestamps "${cp_cmd[@]:1}") || exit 1 ;;
          rsync) res=$(run "$k" "$source" "$cache" rsync -a "$source" "$out/") || exit 1 ;;
          off) res=$(run "$k" "$source" "$cache" $(sfcopy_cmd "$source" 0)) || exit 1 ;;
          on) res=$(run "$k" "$source" "$cache" $(sfcopy_cmd "$source" 1)) || exit 1 ;;
          program) res=$(run "$k" "$source" "$cache" "${program_env[@]}" "$program_cmd" Cmd=DoCopy \
            "Source=$source" "Target=$out" Silent=True) || exit 1 ;;
        esac
        read -r t m _ e <<<"$res"
        times[$name]+="$t"$'\n'
        exits[$name]+="$e"$'\n'
        [ "$m" -gt "${peak[$name]:-0}" ] && peak[$name]=$m
      done
    done
    for name in "${names[@]}"; do
      secs[$phase$set-$cache-$name]=$(printf '%s' "${times[$name]}" | median)
      rss[$phase$set-$cache-$name]=${peak[$name]}
      # The disk drifts over minutes, so a tool's time is also taken over cp's in the
      # same round, where both met the same disk; the median of those ratios is printed.
      paired[$phase$set-$cache-$name]=$(paired_median "${times[$name]}" "${times[cp]}")
      [ -n "${times[cpt]:-}" ] &&
        paired_t[$phase$set-$cache-$name]=$(paired_median "${times[$name]}" "${times[cpt]}")
      exit_secs[$phase$set-$cache-$name]=$(printf '%s' "${exits[$name]}" | median)
      [ -n "${exits[on]:-}" ] &&
        exit_paired_on[$phase$set-$cache-$name]=$(paired_median "${exits[$name]}" "${exits[on]}")
    done
    unset times peak exits
  done
}

# ---- scaling: sets of N small files, made once

scale_data() {  # COUNT: prints the set's folder, making it first
  local count=$1 dir="$base/scale-$1"
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/files"
    make_small_files "$dir/files" "$count" 100 d%05d f%07d.bin 1024 16384 11
    sync
    touch "$dir/.complete"
  fi
  echo "$dir/files"
}

declare -A ssecs srss suser
measure_scale() {  # COUNT: cp -r and sfcopy (read-ahead on) in turns, warm
  local count=$1 source r i name res t m u
  source=$(scale_data "$count")
  declare -A times=() peak=() users=()
  local -a names=(cp on)
  for r in $(seq "$scale_rounds"); do
    for i in 0 1; do
      name=${names[$(((i + r - 1) % 2))]}
      case $name in
        cp) res=$(run "scale$count-cp" "$source" warm cp -r "$source" "$out/") || exit 1 ;;
        # shellcheck disable=SC2046
        on) res=$(run "scale$count-on" "$source" warm $(sfcopy_cmd "$source" 1)) || exit 1 ;;
      esac
      read -r t m u _ <<<"$res"
      times[$name]+="$t"$'\n'
      users[$name]+="$u"$'\n'
      [ "$m" -gt "${peak[$name]:-0}" ] && peak[$name]=$m
    done
  done
  for name in cp on; do
    ssecs[$count-$name]=$(printf '%s' "${times[$name]}" | median)
    suser[$count-$name]=$(printf '%s' "${users[$name]}" | median)
    srss[$count-$name]=${peak[$name]}
  done
}

echo "big file ${big_mb} MiB, ${small_count} small files, ${block_kb} KiB blocks, median of ${rounds};" \
  "cache states: ${caches}; tools: ${tools}; final sync timed"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

big="$data/big.bin"
small="$data/small"
[[ " $sets " == *" big "* ]] && measure big "$big"
[[ " $sets " == *" small "* ]] && measure small "$small"
for count in $scale; do
  measure_scale "$count"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- the same rows once more under load: busy loops on every core, warm only

trap stop_load EXIT
if [ -n "$loaded_sets" ] && [[ " $caches " == *" warm "* ]]; then
  start_load "$load_procs"
  saved_caches=$caches
  caches=warm
  phase="loaded:"
  [[ " $loaded_sets " == *" big "* ]] && [[ " $sets " == *" big "* ]] && measure big "$big"
  [[ " $loaded_sets " == *" small "* ]] && [[ " $sets " == *" small "* ]] && measure small "$small"
  phase=""
  caches=$saved_caches
  stop_load
fi

# ---- system calls per small file, warm: sfcopy and cp -r, one copy each

declare -A calls
count_calls() {  # NAME COMMAND...: prints "calls futex context-switches" of one copy
  local name=$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  prepare "$small" warm
  if perf stat -x, -o "$log/$name.perf" -e raw_syscalls:sys_enter,syscalls:sys_enter_futex,context-switches \
    -- "$@" >/dev/null 2>"$log/$name.err"; then
    awk -F, '/raw_syscalls/ { c = $1 } /sys_enter_futex/ { f = $1 } /context-switches/ { s = $1 }
      END { print c, f, s }' "$log/$name.perf"
  elif command -v strace >/dev/null; then
    strace -f -c -o "$log/$name.strace" "$@" >/dev/null 2>"$log/$name.err"
    awk '$NF == "total" { t = $4 } $NF == "futex" { f = $4 } END { print t, f, "-" }' "$log/$name.strace"
  else
    echo "- - -"
  fi
  rm -rf "$out"
}
if [[ " $sets " == *" small "* ]]; then
  calls[cp]=$(count_calls calls-cp cp -r "$small" "$out/")
  # shellcheck disable=SC2046
  calls[on]=$(count_calls calls-on $(sfcopy_cmd "$small" 1))
fi

ratio() {  # A B: A / B, or "-" without B
  if [ -n "${2:-}" ] && [ -n "${1:-}" ]; then echo "scale=3; $1 / $2" | bc -l; else echo "-"; fi
}
printf '\n| %-5s | %-5s | %-23s | %9s | %8s | %7s | %7s | %9s |\n' set cache tool seconds "peak MiB" "/ cp" "/ rsync" "/ sfcopy"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------- ------- ------------------------- ----------- ---------- --------- --------- -----------
for set in big small; do
  for cache in $caches; do
    for name in cp cpt rsync off on program; do
      key=$set-$cache-$name
      [ -n "${secs[$key]:-}" ] || continue
      label=$name
      [ "$name" = cp ] && [ "$set" = small ] && label="cp -r"
      [ "$name" = cpt ] && label="cp, times kept"
      [ "$name" = cpt ] && [ "$set" = small ] && label="cp -r, times kept"
      [ "$name" = rsync ] && label="rsync -a"
      [ "$name" = off ] && label="sfcopy, read-ahead off"
      [ "$name" = on ] && label="sfcopy, read-ahead on"
      [ "$name" = program ] && label="program (steadfile-cmd)"
      printf '| %-5s | %-5s | %-23s | %9.3f | %8.1f | %7s | %7s | %9s |\n' "$set" "$cache" "$label" "${secs[$key]}" \
        "$(echo "${rss[$key]} / 1024" | bc -l)" "$(ratio "${secs[$key]}" "${secs[$set-$cache-cp]}")" \
        "$(ratio "${secs[$key]}" "${secs[$set-$cache-rsync]:-}")" \
        "$(ratio "${secs[$key]}" "${secs[$set-$cache-on]:-}")"
    done
  done
done

if [ -n "$scale" ]; then
  echo
  echo "scaling, warm, files of 1-16 KiB, median of $scale_rounds"
  printf '| %8s | %9s | %9s | %7s | %10s | %10s | %12s | %12s | %10s | %10s |\n' files "cp -r s" "sfcopy s" "/ cp -r" \
    "cp µs/file" "sf µs/file" "cp user µs/f" "sf user µs/f" "sf peak MiB" "sf KiB/file"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' ---------- ----------- ----------- --------- ------------ ------------ \
    -------------- -------------- ------------ ------------
  prev=""
  for count in $scale; do
    # Memory per file: the growth over the previous size, so the fixed part drops out.
    per_kib="-"
    [ -n "$prev" ] && per_kib=$(echo "scale=3; (${srss[$count-on]} - ${srss[$prev-on]}) / ($count - $prev)" | bc -l)
    printf '| %8d | %9.3f | %9.3f | %7s | %10.1f | %10.1f | %12.1f | %12.1f | %10.1f | %10s |\n' "$count" \
      "${ssecs[$count-cp]}" "${ssecs[$count-on]}" "$(ratio "${ssecs[$count-on]}" "${ssecs[$count-cp]}")" \
      "$(echo "${ssecs[$count-cp]} * 1000000 / $count" | bc -l)" \
      "$(echo "${ssecs[$count-on]} * 1000000 / $count" | bc -l)" \
      "$(echo "${suser[$count-cp]} * 1000000 / $count" | bc -l)" \
      "$(echo "${suser[$count-on]} * 1000000 / $count" | bc -l)" \
      "$(echo "${srss[$count-on]} / 1024" | bc -l)" "$per_kib"
    prev=$count
  done
fi

per_file() {  # TOTAL: per small file, or "-"
  if [[ ${1:-} =~ ^[0-9]+$ ]]; then echo "scale=2; $1 / $small_count" | bc -l; else echo "-"; fi
}

# Each row beside its best peer: cp for the big file, cp -r for the small files.
echo
echo "rows beside their best peer (seconds, median; ratio = row / peer; paired = median of row / peer by round;"
echo "times kept = the same paired ratio over cp keeping the time stamps, when that ran)"
printf '| %-6s | %-5s | %-5s | %-23s | %9s | %-6s | %9s | %6s | %6s | %10s |\n' load set cache tool seconds peer "peer s" \
  ratio paired "times kept"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------- ------- ------- ------------------------- ----------- -------- \
  ----------- -------- -------- ------------
for ph in "" "loaded:"; do
  for set in big small; do
    for cache in cold warm; do
      peer_s=${secs[$ph$set-$cache-cp]:-}
      [ -n "$peer_s" ] || continue
      peer=cp
      [ "$set" = small ] && peer="cp -r"
      for name in cpt rsync off on program; do
        key=$ph$set-$cache-$name
        [ -n "${secs[$key]:-}" ] || continue
        label=$name
        [ "$name" = cpt ] && label="$peer, times kept"
        [ "$name" = rsync ] && label="rsync -a"
        [ "$name" = off ] && label="sfcopy, read-ahead off"
        [ "$name" = on ] && label="sfcopy, read-ahead on"
        [ "$name" = program ] && label="program (steadfile-cmd)"
        load=quiet
        [ -n "$ph" ] && load=loaded
        kept="-"
        [ "$name" != cpt ] && [ -n "${paired_t[$key]:-}" ] && kept=$(printf '%.3f' "${paired_t[$key]}")
        printf '| %-6s | %-5s | %-5s | %-23s | %9.3f | %-6s | %9.3f | %6s | %6.3f | %10s |\n' "$load" "$set" \
          "$cache" "$label" "${secs[$key]}" "$peer" "$peer_s" "$(ratio "${secs[$key]}" "$peer_s")" \
          "${paired[$key]}" "$kept"
      done
    done
  done
done
if [ -n "${calls[on]:-}" ]; then
  echo
  echo "system calls per small file, warm (one copy each)"
  read -r c f x <<<"${calls[cp]}"
  echo "  cp -r:  $(per_file "$c") calls, $(per_file "$f") futex, $(per_file "$x") context switches"
  read -r c f x <<<"${calls[on]}"
  echo "  sfcopy: $(per_file "$c") calls, $(per_file "$f") futex, $(per_file "$x") context switches"
fi

verdict() {  # TEXT CONDITION
  if [ "$(echo "$2" | bc -l)" = 1 ]; then echo "met:    $1"; else echo "MISSED: $1"; fi
}
echo
echo "read-ahead budget $((budget_kib / 1024)) MiB"
for set in big small; do
  for cache in $caches; do
    k=$set-$cache
    [ -n "${secs[$k-on]:-}" ] && [ -n "${secs[$k-off]:-}" ] || continue
    verdict "$k: read-ahead on no slower than off ($(ratio "${secs[$k-on]}" "${secs[$k-off]}"))" \
      "${secs[$k-on]} <= ${secs[$k-off]}"
    # One chunk may be in flight beyond the budget.
    verdict "$k: peak memory with read-ahead within the budget over off (+$(((${rss[$k-on]} - ${rss[$k-off]}) / 1024)) MiB)" \
      "${rss[$k-on]} - ${rss[$k-off]} <= $budget_kib + $block_kb"
  done
done
# The goals: the small files as fast as cp -r warm (sfcopy within 5 %, the program
# within 10 %) and ahead of it cold; the big file within 3 % (sfcopy) and 6 % (the
# program) of cp; at most 13 system calls per small file; at most 0.7 KiB per file at
# the largest scaling size.
for ph in "" "loaded:"; do
  for cache in cold warm; do
    k=${ph}small-$cache
    [ -n "${secs[$k-cp]:-}" ] || continue
    for name in on program; do
      [ -n "${secs[$k-$name]:-}" ] || continue
      if [ "$cache" = warm ]; then
        limit=1.05
        [ "$name" = program ] && limit=1.10
        verdict "$k-$name: within ${limit}x of cp -r ($(ratio "${secs[$k-$name]}" "${secs[$k-cp]}"))" \
          "${secs[$k-$name]} <= ${secs[$k-cp]} * $limit"
      else
        verdict "$k-$name: ahead of cp -r ($(ratio "${secs[$k-$name]}" "${secs[$k-cp]}"))" \
          "${secs[$k-$name]} < ${secs[$k-cp]}"
      fi
    done
  done
  for cache in cold warm; do
    k=${ph}big-$cache
    [ -n "${secs[$k-cp]:-}" ] || continue
    for name in on program; do
      [ -n "${secs[$k-$name]:-}" ] || continue
      limit=1.03
      [ "$name" = program ] && limit=1.06
      verdict "$k-$name: within ${limit}x of cp ($(ratio "${secs[$k-$name]}" "${secs[$k-cp]}"))" \
        "${secs[$k-$name]} <= ${secs[$k-cp]} * $limit"
    done
  done
done
if [ -n "${calls[on]:-}" ]; then
  read -r c f x <<<"${calls[on]}"
  [[ $c =~ ^[0-9]+$ ]] && verdict "sfcopy: at most 13 system calls per small file ($(per_file "$c"))" \
    "$c <= 13 * $small_count"
fi
for cache in $caches; do
  for set in big small; do
    k=$set-$cache
    [ -n "${secs[$k-program]:-}" ] && [ -n "${secs[$k-on]:-}" ] &&
      verdict "$k: the program within 1.1x of sfcopy ($(ratio "${secs[$k-program]}" "${secs[$k-on]}"))" \
        "${secs[$k-program]} <= ${secs[$k-on]} * 1.1"
    # The same by time to exit, before the final sync: the program's own overhead shows
    # most there. The median of the round-by-round ratios counts.
    [ -n "${exit_paired_on[$k-program]:-}" ] &&
      verdict "$k: the program within 1.1x of sfcopy by exit (medians ${exit_secs[$k-program]} s / ${exit_secs[$k-on]} s, paired ${exit_paired_on[$k-program]})" \
        "${exit_paired_on[$k-program]} <= 1.1"
  done
done
prev=""
before_last=""
for count in $scale; do
  if [ -n "$prev" ]; then
    before_last=$prev
    # Linear: the time per file does not grow by more than a quarter from one size to the next.
    verdict "scaling $prev -> $count: time per file linear ($(ratio "$(echo "${ssecs[$count-on]} / $count" | bc -l)" \
      "$(echo "${ssecs[$prev-on]} / $prev" | bc -l)"))" \
      "${ssecs[$count-on]} / $count <= ${ssecs[$prev-on]} / $prev * 1.25"
  fi
  prev=$count
done
# Memory per file: the growth from the size before the largest, as in the table.
if [ -n "$before_last" ]; then
  verdict "memory per file at $prev files at most 0.7 KiB ($(echo "scale=3; (${srss[$prev-on]} - ${srss[$before_last-on]}) / ($prev - $before_last)" | bc -l))" \
    "(${srss[$prev-on]} - ${srss[$before_last-on]}) <= 0.7 * ($prev - $before_last)"
fi
exit 0
