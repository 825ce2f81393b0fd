#!/usr/bin/env bash
# Start-up of a command-line copy: one 1 MiB file copied end to end by cp, by sfcopy
# (the engine without the program) and by the program, once through
# `steadfile-cmd Cmd=DoCopy ... Silent=True` and once started directly with the same
# command, offscreen, in a home of its own. The tools take turns round by round; the
# median of the rounds counts. Prints for each: the time from the start to the first
# byte written in the target (seen by inotify), to the target written and closed, and
# to the command's exit, the CPU the copying process had spent by the first byte, and
# the ratio of each figure to cp's and sfcopy's. Then, from one traced run of each way
# of starting the program, what it still did before the first byte: files opened, Qt
# plugin files opened, fonts and pictures read, threads started, and whether it read its
# own program file.
#
#   bench/startup.sh
#     SF_BENCH_DIR=<folder>     data, copies and the program's home (default: a temporary folder)
#     SF_BENCH_ROUNDS=7         copies per tool; the median counts
#     SF_BENCH_TOOLS="cp sfcopy cmd direct bare"  which tools (cp is always run): "cmd"
#                               through steadfile-cmd, "direct" the program started with the
#                               same command, "bare" started with the bare switch /Silent as
#                               the file manager's hand-off starts it (its main window stays
#                               hidden; with Silent=True the main window is shown, as the
#                               start's rules say), "shown" without either
#     SF_BENCH_TRACE=1          the traced runs (needs strace; 0 leaves them out)
#     SF_BENCH_BASELINE=<build folder>  also runs each tool but cp from that build (an
#                               earlier commit's), in the same turns: paired before/after
#                               figures on a machine whose load moves
#
# The program started directly stays up for its auto-exit after the job; its exit time
# includes that wait, so its row gives the target closed instead. Through steadfile-cmd
# the exit is the helper's, which returns when the job has ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${SF_BENCH_ROUNDS:-7}
tools=${SF_BENCH_TOOLS:-cp sfcopy cmd direct bare}
[[ " $tools " == *" cp "* ]] || tools="cp $tools"
trace=${SF_BENCH_TRACE:-1}
baseline=${SF_BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline/bin/steadfile" ] && [ -x "$baseline/bin/steadfile-cmd" ] && [ -x "$baseline/bench/sfcopy" ] ||
    { echo "startup: $baseline has no built steadfile, steadfile-cmd and bench/sfcopy" >&2; exit 2; }
  for tool in $tools; do [ "$tool" = cp ] || tools="$tools $tool@base"; done
fi

for tool in cp python3 cmp; do
  command -v "$tool" >/dev/null || { echo "startup: $tool is missing" >&2; exit 2; }
done

cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target sfcopy steadfile steadfile-cmd >/dev/null
sfcopy="$root/build/bench/sfcopy"
program="$root/build/bin/steadfile"
program_cmd="$root/build/bin/steadfile-cmd"
probe="$root/bench/startup-probe.py"

base=${SF_BENCH_DIR:-${TMPDIR:-/tmp}/sf-startup}
mkdir -p "$base"
source_file="$base/one.bin"
[ -f "$source_file" ] || head -c 1048576 /dev/urandom >"$source_file"
out="$base/out"
log="$base/log"
mkdir -p "$log"

# The program runs offscreen in a home of its own, so no setting or window of the user's
# takes part: every run starts as a first run (a process that ends by its auto-exit
# writes no settings), with the first run's skin; the untimed run below records the
# update check's date, so no timed run checks for updates.
phome="$base/program-home"
rm -rf "$phome"
mkdir -p "$phome/run"
chmod 700 "$phome/run"
program_env=(env HOME="$phome" XDG_CONFIG_HOME="$phome/config" XDG_DATA_HOME="$phome/data"
  XDG_CACHE_HOME="$phome/cache" XDG_RUNTIME_DIR="$phome/run" STEADFILE_COMMON_APPDATA="$phome/common"
  QT_QPA_PLATFORM=offscreen)

wait_gone() {  # PID: the program of the last run has ended (a second start would hand over to it)
  local pid=$1 i
  [ -n "$pid" ] && [ "$pid" != null ] || return 0
  for i in $(seq 1 300); do
    [ -d "/proc/$pid" ] || return 0
    sleep 0.05
  done
  echo "startup: the program ($pid) did not end after its job" >&2
  exit 1
}

command_of() {  # TOOL: sets cmd to the command that copies the source into $out
  local sfcopy=$sfcopy program=$program program_cmd=$program_cmd
  if [[ $1 == *@base ]]; then
    sfcopy="$baseline/bench/sfcopy" program="$baseline/bin/steadfile" program_cmd="$baseline/bin/steadfile-cmd"
  fi
  case ${1%@base} in
    cp) cmd=(cp "$source_file" "$out/") ;;
    sfcopy) cmd=("$sfcopy" job "Source=$source_file" "Target=$out" ReplaceAction=1 UsePrefetch=0) ;;
    cmd) cmd=("${program_env[@]}" "$program_cmd" Cmd=DoCopy "Source=$source_file" "Target=$out" Silent=True) ;;
    direct) cmd=("${program_env[@]}" "$program" Cmd=DoCopy "Source=$source_file" "Target=$out" Silent=True) ;;
    bare) cmd=("${program_env[@]}" "$program" Cmd=DoCopy "Source=$source_file" "Target=$out" /Silent) ;;
    shown) cmd=("${program_env[@]}" "$program" Cmd=DoCopy "Source=$source_file" "Target=$out") ;;
  esac
}

process_of() {
  case ${1%@base} in
    cp) echo cp ;;
    sfcopy) echo sfcopy ;;
    *) echo steadfile ;;
  esac
}

# run TOOL: one timed copy; prints the probe's JSON line. The copy must match the source.
run() {
  local tool=$1 result pid
  rm -rf "$out"
  mkdir -p "$out"
  command_of "$tool"
  result=$(python3 "$probe" "$out" "$(process_of "$tool")" -- "${cmd[@]}" 2>>"$log/$tool.err")
  pid=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["program_pid"])' "$result")
  case ${tool%@base} in cp | sfcopy) ;; *) wait_gone "$pid" ;; esac
  cmp -s "$source_file" "$out/one.bin" || { echo "startup: $tool copy differs (see $log/$tool.err)" >&2; exit 1; }
  echo "$result"
}

# One untimed copy through the program makes its settings file and warms the caches.
for tool in $tools; do
  run "$tool" >/dev/null
done

read -r -a order <<<"$tools"
: >"$log/runs.jsonl"
for round in $(seq 1 "$rounds"); do
  n=${#order[@]}
  for i in $(seq 0 $((n - 1))); do
    tool=${order[$(((i + round) % n))]}
    echo "{\"tool\": \"$tool\", \"run\": $(run "$tool")}" >>"$log/runs.jsonl"
  done
done

echo "one 1 MiB file end to end, warm, median of $rounds rounds (load $(cut -d' ' -f1-3 /proc/loadavg))"
python3 - "$log/runs.jsonl" <<'PY'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    r = json.loads(line)
    runs.setdefault(r["tool"], []).append(r["run"])
label = {"cp": "cp", "sfcopy": "sfcopy (read-ahead off)", "cmd": "program via steadfile-cmd Silent=True",
         "direct": "program started directly, Silent=True", "bare": "program started directly, /Silent",
         "shown": "program started directly, no Silent"}
for tool in list(label):
    label[tool + "@base"] = label[tool] + ", baseline"
def med(tool, key):
    values = [r[key] for r in runs.get(tool, []) if r[key] is not None]
    return statistics.median(values) if values else None
def fmt(v, unit=1000, digits=0):
    return "-" if v is None else "%.*f" % (digits, v * unit)
def ratio(a, b):
    return "-" if a is None or not b else "%.1f" % (a / b)
print("%-46s %10s %8s %9s %8s %9s %10s" % ("", "first byte", "closed", "exit", "cpu ms", "÷ cp", "÷ sfcopy"))
for tool in ["cp"] + [t + b for t in ("sfcopy", "cmd", "direct", "bare", "shown") for b in ("", "@base")]:
    if tool not in runs:
        continue
    first, closed, ended, cpu = (med(tool, k) for k in ("first_byte", "closed", "exit", "cpu_first"))
    if tool.split("@")[0] in ("direct", "bare", "shown"):
        ended = None  # the auto-exit's wait, not start-up
    print("%-46s %8s ms %5s ms %6s ms %8s %9s %10s" % (
        label[tool], fmt(first), fmt(closed), fmt(ended), fmt(cpu),
        ratio(first, med("cp", "first_byte")), ratio(first, med("sfcopy" + tool[len(tool.split("@")[0]):], "first_byte"))))
for tool in ("cmd", "direct", "bare", "cmd@base", "direct@base", "bare@base"):
    if tool in runs:
        v = med(tool, "first_byte")
        print("goal: %s first byte <= 120 ms: %s (%s ms)" % (label[tool], "met" if v <= 0.12 else "MISSED", fmt(v)))
PY

[ "$trace" = 1 ] || exit 0
if ! command -v strace >/dev/null; then
  echo "startup: strace is missing: no account of what runs before the first byte" >&2
  exit 0
fi

# What the program still does before its first byte, from one traced run each.
echo
echo "before the first byte (one run under strace -f; times are strace's, slower than the rows above)"
for tool in $tools; do
  case ${tool%@base} in cmd | direct | bare | shown) ;; *) continue ;; esac
  rm -rf "$out"
  mkdir -p "$out"
  command_of "$tool"
  strace -f -tt -o "$log/$tool.strace" -e trace=execve,openat,clone,clone3,sendfile,copy_file_range,write,pwrite64 \
    "${cmd[@]}" >/dev/null 2>>"$log/$tool.err" || true
  sleep 0.2
  for pid in $(pgrep -x steadfile || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "HOME=$phome" && wait_gone "$pid"
  done
  python3 - "$log/$tool.strace" "$out" "$tool" <<'PY'
import re, sys
path, target, tool = sys.argv[1], sys.argv[2], sys.argv[3]
def seconds(stamp):
    h, m, s = stamp.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
start = program_start = None
opened = plugins = fonts = pictures = threads = libraries = helper_libraries = 0
library = re.compile(r'openat\([^"]*"[^"]*\.so(\.[0-9]+)*"[^=]*= \d+')
fontconfig = own_file = False
target_fds = set()
plugin_names = []
first = None
pending = {}
for line in open(path):
    parts = line.split(None, 2)
    if len(parts) < 3 or not parts[1][0].isdigit():
        continue
    pid, stamp, call = parts
    t = seconds(stamp)
    start = t if start is None else start
    if re.match(r'execve\("[^"]*/steadfile"', call):
        program_start = t
    if program_start is None:
        helper_libraries += bool(library.match(call)) and "/plugins/" not in call
        continue
    m = re.match(r'openat\([^"]*"([^"]*)".*= (\d+)', call)
    if not m and call.startswith("openat(") and "<unfinished" in call:
        pending[pid] = re.match(r'openat\([^"]*"([^"]*)"', call).group(1)
        continue
    if not m and call.startswith("<... openat resumed>") and pid in pending:
        m = re.match(r"(.*)", pending.pop(pid))
        fd = re.search(r"= (\d+)", call)
        m = (m.group(1), int(fd.group(1))) if fd else None
    elif m:
        m = (m.group(1), int(m.group(2)))
    if m:
        name, fd = m
        if name.startswith(target + "/"):
            target_fds.add(fd)
            continue
        opened += 1
        if re.search(r"/bin/steadfile$", name):
            own_file = True
        if "/plugins/" in name and name.endswith(".so"):
            plugins += 1
            plugin_names.append(name.rsplit("/", 2)[-2] + "/" + name.rsplit("/", 1)[1])
        elif re.search(r"\.so(\.[0-9]+)*$", name):
            libraries += 1
        elif name.endswith("fonts.conf"):
            fontconfig = True
        elif re.search(r"\.(ttf|otf|pfb|pcf(\.gz)?)$", name):
            fonts += 1
        elif re.search(r"/icons/.*\.(svg|png|xpm)$", name):
            pictures += 1
    if call.startswith(("clone(", "clone3(")):
        threads += 1
    m = re.match(r"(sendfile|copy_file_range|write|pwrite64)\((\d+),", call)
    if m and int(m.group(2)) in target_fds:
        first = t
        break
if first is None:
    print("%s: no write into the target was seen" % tool)
    sys.exit(0)
print("%s: first byte %.0f ms after the start (%.0f ms after the program's exec); before it:" % (
    tool, (first - start) * 1000, (first - program_start) * 1000))
print("  %d libraries loaded%s, %d files opened, %d Qt plugin files opened (%s), fontconfig %s, %d font files, %d pictures, %d threads,"
      " the program's own file %s" % (
    libraries, " (and %d by the helper before it)" % helper_libraries if tool.startswith("cmd") else "", opened, plugins, ", ".join(sorted(set(plugin_names))) or "none", "read" if fontconfig else "not read",
    fonts, pictures, threads, "read" if own_file else "not read"))
PY
done
