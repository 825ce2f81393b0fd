#!/usr/bin/env bash
# The time a copy job spends before its first copy: the walk of the sources (on its own
# thread) and the analysis of the targets (existence, size, stored bad-block records),
# with the system calls per file they make. Two cases: a new target folder, and the
# same job again onto the targets the first copy made ("skip" for every file, so the
# analysis looks at every existing target and its record; as nothing is copied, its
# analysis is timed to the end of the job). Page cache warm.
#
#   bench/pre-copy.sh
#     SF_BENCH_SOURCE=<folder>    the files to copy (default: made once, see below)
#     SF_BENCH_DIR=<folder>       data, copies and logs (default: a temporary folder)
#     SF_BENCH_SMALL_COUNT=20000  files made when no source is given (1-64 KiB, 200 a folder)
#     SF_BENCH_ROUNDS=5           timed runs per case; the median counts
#     SF_BENCH_SFCOPY=<program>   another build of sfcopy to time (default: build/bench/sfcopy)
#
# The phases are timed with strace filtered to four calls (the walk thread's first
# listing and its end, the job's first folder made, its end), which costs next to nothing;
# the call counts come from one full strace run, which is slow.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench-lib.sh"
count=${SF_BENCH_SMALL_COUNT:-20000}
rounds=${SF_BENCH_ROUNDS:-5}
command -v strace >/dev/null || { echo "pre-copy: strace is missing (scripts/setup-deps)" >&2; exit 2; }

base=${SF_BENCH_DIR:-${TMPDIR:-/tmp}/sf-pre-copy}
mkdir -p "$base"
out="$base/out"
log="$base/log"
mkdir -p "$log"

if [ -n "${SF_BENCH_SFCOPY:-}" ]; then
  sfcopy=$SF_BENCH_SFCOPY
else
  cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
  cmake --build "$root/build" --target sfcopy >/dev/null
  sfcopy="$root/build/bench/sfcopy"
fi

source=${SF_BENCH_SOURCE:-}
if [ -z "$source" ]; then
  source="$base/small-$count"
  if [ ! -f "$source.complete" ]; then
    echo "making $count files under $source ..."
    rm -rf "$source"
    make_small_files "$source" "$count" 200 d%03d f%05d.bin 1024 65536 7
    touch "$source.complete"
  fi
fi
files=$(find "$source" -type f | wc -l)
folders=$(find "$source" -type d | wc -l)

# The records and settings of these runs stay in the bench folder.
export HOME="$base/home" XDG_CONFIG_HOME="$base/home/config" XDG_DATA_HOME="$base/home/data"
export XDG_RUNTIME_DIR="$base/home/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

job() {  # ACTION: the job's command
  echo "$sfcopy" job "Source=$source" "Target=$out" "ReplaceAction=$1" UsePrefetch=0
}

prepare() {  # CASE
  find "$source" -type f -exec cat {} + >/dev/null
  if [ "$1" = new ]; then
    rm -rf "$out"
  elif [ ! -d "$out" ]; then
    $(job 1) >/dev/null 2>"$log/copy.err" || { echo "pre-copy: the first copy failed, see $log/copy.err" >&2; exit 1; }
  fi
}

# One timed run: prints "walk analysis" in seconds.
phases() {  # CASE ACTION
  prepare "$1"
  # A skip leaves files not copied, which the job's exit code tells: not a failure here.
  strace -f --seccomp-bpf -ttt -e trace=mkdir,exit,exit_group,getdents64 -o "$log/phases.txt" $(job "$2") \
    >/dev/null 2>"$log/job.err" || true
  awk -v out="mkdir(\"$out\"" '
    /getdents64/ && !listed { listed = $2; walker = $1 }
    $1 == walker && /exit\(/ && !ended { ended = $2 }
    (index($0, out) || /exit_group\(/) && !made { made = $2 }
    END { printf "%.3f %.3f\n", ended - listed, made - ended }' "$log/phases.txt"
}

# System calls before the first copy, per file.
calls() {  # CASE ACTION
  prepare "$1"
  strace -f -o "$log/calls.txt" $(job "$2") >/dev/null 2>"$log/job.err" || true
  awk -v out="mkdir(\"$out\"" -v files="$files" '
    index($0, out) || /exit_group\(/ { exit }
    $2 !~ /^</ && $2 !~ /^\+\+\+/ && $2 !~ /^---/ { n++ }
    END { printf "%.2f\n", n / files }' "$log/calls.txt"
}

printf 'pre-copy: %d files in %d folders, %d rounds, medians, page cache warm\n' "$files" "$folders" "$rounds"
printf '%-16s %8s %10s %18s\n' case "walk s" "analysis s" "calls/file before"
for c in new existing; do
  action=1
  [ "$c" = existing ] && action=2
  : >"$log/$c.times"
  for _ in $(seq "$rounds"); do phases "$c" "$action" >>"$log/$c.times"; done
  walk=$(awk '{ print $1 }' "$log/$c.times" | median)
  analysis=$(awk '{ print $2 }' "$log/$c.times" | median)
  printf '%-16s %8.3f %10.3f %18s\n' "$c target" "$walk" "$analysis" "$(calls "$c" "$action")"
done
rm -rf "$out"
