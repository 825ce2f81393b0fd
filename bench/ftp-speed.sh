#!/usr/bin/env bash
# FTP copy speed against a pyftpdlib peer on 127.0.0.1, each row next to its best peer
# in the same run, the tools taking turns (the order moves on by one place each round),
# every tool timed from its start to its exit. Each row gives the medians and the
# median of the per-round ratios (paired: both runs of a round saw the same load).
#
# One big file down: the copy job (the path sfcopy and the program take), the file
# system reached directly (ftp_bench's plain mode: 1 MiB blocks read and written in
# turn by one thread) and curl. Every run is followed by a sync of the file it wrote,
# timed apart: no tool waits for the disk by itself, so the figures "with the final
# sync" tell the same work done to the end. The target is the job within 1.0 x curl.
#
# Then 2,000 small files in 20 folders, down from and up to the same peer, by copy jobs
# next to lftp's mirror and mirror -R (when lftp is there); the target is the jobs
# within 1.1 x lftp's time both ways. Then the commands the jobs and lftp sent per
# file, from the peer's log: one STOR and one data connection per new file up, one MDTM
# per file down at most. Unless SF_BENCH_LOADED is empty, the big file and the tree are
# measured once more while busy loops hold the cores.
#
# Then many one-byte files in one folder from vsftpd (a LIST-only server), copied by a
# copy job (which looks every file up by its path) next to curl fetching the same list
# in one session (curl -K); the target is the job within 2 x curl's time. Skipped
# where vsftpd cannot run (it needs root and its "ftp" account).
#
#   bench/ftp-speed.sh
#     SF_BENCH_BIG_MB=1024       size of the big file
#     SF_BENCH_SMALL_COUNT=2000  number of small files (1-16 KiB each) of the plain row
#     SF_BENCH_MANY_COUNT=6000   number of one-byte files for vsftpd
#     SF_BENCH_TREE_COUNT=2000   small files (1-16 KiB, 100 a folder) for the lftp rows
#     SF_BENCH_ROUNDS=3          copies per tool; the median counts
#     SF_BENCH_LOADED=1          also measure under load ("" leaves the loaded run out)
#     SF_BENCH_LOAD_PROCS=<cores> how many busy loops make the load
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench-lib.sh"
big_mb=${SF_BENCH_BIG_MB:-1024}
small_count=${SF_BENCH_SMALL_COUNT:-2000}
many_count=${SF_BENCH_MANY_COUNT:-6000}
tree_count=${SF_BENCH_TREE_COUNT:-2000}
rounds=${SF_BENCH_ROUNDS:-3}
loaded=${SF_BENCH_LOADED-1}
load_procs=${SF_BENCH_LOAD_PROCS:-$(nproc)}
bench="$root/build/bench/ftp_bench"
[ -x "$bench" ] || { echo "ftp-speed: build ftp_bench first (cmake --build build --target ftp_bench)" >&2; exit 2; }
command -v curl >/dev/null || { echo "ftp-speed: curl is missing (scripts/setup-deps)" >&2; exit 2; }

work=$(mktemp -d)
peer_pid=""
vsftpd_pid=""
cleanup() {
  stop_load
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/serve/small" "$work/out"
head -c "$((big_mb * 1024 * 1024))" /dev/urandom >"$work/serve/big.bin"
python3 - "$work/serve/small" "$small_count" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
random.seed(1)
for i in range(count):
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(random.randint(1024, 16384)))
PY

/usr/bin/python3 "$root/tests/fixtures/ftp/ftp_peer.py" --root "$work/serve" --log "$work/commands.log" \
  >"$work/peer.out" 2>"$work/peer.err" &
peer_pid=$!
for _ in $(seq 100); do grep -q PORT "$work/peer.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^PORT //p' "$work/peer.out")
[ -n "$port" ] || { echo "ftp-speed: the peer did not start" >&2; cat "$work/peer.err" >&2; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() {  # COMMAND...: seconds from its start to its exit
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null || { echo "ftp-speed: $* failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
# OURS THEIRS (space-separated seconds, one a round): "median (lowest-highest)" of ours / theirs
paired() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    n = split(a, x, " "); split(b, y, " ")
    for (i = 1; i <= n; i++) r[i] = x[i] / y[i]
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
    printf "%.2f (%.2f-%.2f)", r[int((n + 1) / 2)], r[1], r[n] }'
}
# SECONDS SYNC_SECONDS (space-separated, one a round): the sums, space-separated
plus() { awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " "); for (i = 1; i <= n; i++) printf "%.3f ", x[i] + y[i] }'; }
med() { printf '%s\n' $1 | median; }
verdict() {  # RATIO TARGET
  awk -v r="$1" -v t="$2" 'BEGIN {exit !(r <= t)}' && echo "target met" || echo "target missed"
}

# ---- one big file down: the copy job, the file system reached directly, curl
measure_big() {  # LABEL
  local job="" jobs="" plain="" plains="" curl="" curls="" r k tool t s
  local tools=(job plain curl)
  cat "$work/serve/big.bin" >/dev/null  # the peer serves it from memory every round
  for r in $(seq "$rounds"); do
    for k in 0 1 2; do
      tool=${tools[$(((k + r) % 3))]}
      rm -rf "$work/out" "$work/curl.bin"
      mkdir -p "$work/out"
      case $tool in
        job)
          t=$(timed "$bench" --job "$port" /big.bin "$work/out")
          s=$(timed sync "$work/out/big.bin")
          job="$job $t" jobs="$jobs $s"
          [ "$r" = 1 ] && { cmp -s "$work/serve/big.bin" "$work/out/big.bin" || { echo "ftp-speed: the job's copy of the big file differs" >&2; exit 1; }; } ;;
        plain)
          t=$(timed "$bench" "$port" /big.bin "$work/out")
          s=$(timed sync "$work/out/big.bin")
          plain="$plain $t" plains="$plains $s"
          [ "$r" = 1 ] && { cmp -s "$work/serve/big.bin" "$work/out/big.bin" || { echo "ftp-speed: our copy of the big file differs" >&2; exit 1; }; } ;;
        curl)
          t=$(timed curl -s -o "$work/curl.bin" "ftp://user:pass@127.0.0.1:$port/big.bin")
          s=$(timed sync "$work/curl.bin")
          curl="$curl $t" curls="$curls $s"
          [ "$r" = 1 ] && { cmp -s "$work/serve/big.bin" "$work/curl.bin" || { echo "ftp-speed: curl's copy of the big file differs" >&2; exit 1; }; } ;;
      esac
    done
  done
  local ratio
  ratio=$(paired "$job" "$curl")
  echo "big file ${big_mb} MiB down$1: copy job $(med "$job") s, file system $(med "$plain") s, curl $(med "$curl") s;" \
    "job / curl paired ${ratio}, file system / curl $(paired "$plain" "$curl") (target <= 1.0)"
  echo "  with the final sync: copy job $(med "$(plus "$job" "$jobs")") s, file system $(med "$(plus "$plain" "$plains")") s," \
    "curl $(med "$(plus "$curl" "$curls")") s; job / curl paired $(paired "$(plus "$job" "$jobs")" "$(plus "$curl" "$curls")")"
  verdict "${ratio%% *}" 1.0
}

measure_big ""
ours_small=$(for _ in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$bench" "$port" /small "$work/out" | awk '{print $1}'
done | median)
diff -r "$work/serve/small" "$work/out" >/dev/null || { echo "ftp-speed: our copy of the small files differs" >&2; exit 1; }
echo "small files ${small_count} through the file system: ${ours_small} s"

# ---- a tree of small files down and up: copy jobs next to lftp, taking turns
lftp_run() {  # COMMANDS
  lftp -u user,pass -p "$port" -e "set ftp:passive-mode on; set net:max-retries 1; $1; quit" 127.0.0.1 \
    >/dev/null 2>&1
}
measure_tree() {  # LABEL
  local down_ours="" down_lftp="" up_ours="" up_lftp="" r tool
  for r in $(seq "$rounds"); do
    for tool in ours lftp; do
      [ $((r % 2)) = 0 ] && tool=$([ "$tool" = ours ] && echo lftp || echo ours)
      rm -rf "$work/down" "$work/serve/tree/up"
      mkdir -p "$work/down" "$work/serve/tree/up"
      if [ "$tool" = ours ]; then
        down_ours="$down_ours $(timed "$bench" --job "$port" /tree/src "$work/down")"
        diff -r "$work/local/tree" "$work/down/src" >/dev/null || { echo "ftp-speed: the job's download differs" >&2; exit 1; }
        up_ours="$up_ours $(timed "$bench" --job-up "$port" "$work/local/tree" /tree/up)"
      else
        down_lftp="$down_lftp $(timed lftp_run "mirror /tree/src $work/down/src")"
        diff -r "$work/local/tree" "$work/down/src" >/dev/null || { echo "ftp-speed: lftp's download differs" >&2; exit 1; }
        up_lftp="$up_lftp $(timed lftp_run "mirror -R $work/local/tree /tree/up/tree")"
      fi
      diff -r "$work/local/tree" "$work/serve/tree/up/tree" >/dev/null || { echo "ftp-speed: $tool's upload differs" >&2; exit 1; }
    done
  done
  tree_row() {  # WAY OURS LFTP
    local ratio
    ratio=$(paired "$2" "$3")
    echo "tree of ${tree_count} small files, $1$label: copy job $(med "$2") s, lftp mirror $(med "$3") s," \
      "paired ${ratio} (target <= 1.1)"
    verdict "${ratio%% *}" 1.1
  }
  local label=$1
  tree_row down "$down_ours" "$down_lftp"
  tree_row up "$up_ours" "$up_lftp"
}

if command -v lftp >/dev/null; then
  mkdir -p "$work/serve/tree" "$work/local"
  make_small_files "$work/local/tree" "$tree_count" 100 d%03d f%05d.dat 1024 16384 5
  cp -r "$work/local/tree" "$work/serve/tree/src"
  measure_tree ""
  # Commands per file of one more run each way, from the peer's log.
  per_file() {  # WAY: "STOR a, data connections b, MDTM c, commands d" per file
    awk -v n="$tree_count" -v way="$1" '
      { verb = toupper($1); all++ }
      verb == "STOR" { stor++ } verb == "MDTM" { mdtm++ } verb == "RETR" { retr++ }
      verb == "EPSV" || verb == "PASV" || verb == "EPRT" || verb == "PORT" { data++ }
      END { printf "tree %s, per file: STOR %.2f, RETR %.2f, data connections %.2f, MDTM %.2f, commands %.2f\n",
            way, stor / n, retr / n, data / n, mdtm / n, all / n }' "$work/commands.log"
  }
  for tool in job lftp; do
    rm -rf "$work/down" "$work/serve/tree/up"; mkdir -p "$work/down" "$work/serve/tree/up"
    : >"$work/commands.log"
    if [ "$tool" = job ]; then "$bench" --job "$port" /tree/src "$work/down" >/dev/null; else lftp_run "mirror /tree/src $work/down/src"; fi
    per_file "down ($tool)"
    : >"$work/commands.log"
    if [ "$tool" = job ]; then "$bench" --job-up "$port" "$work/local/tree" /tree/up >/dev/null; else lftp_run "mirror -R $work/local/tree /tree/up/tree"; fi
    per_file "up ($tool)"
  done
else
  echo "tree of ${tree_count} small files: skipped (lftp is missing: scripts/setup-deps)"
fi

# ---- the same rows once more under load: busy loops on every core
if [ -n "$loaded" ]; then
  start_load "$load_procs"
  measure_big " (loaded)"
  command -v lftp >/dev/null && measure_tree " (loaded)"
  stop_load
fi

# ---- many one-byte files from vsftpd: a copy job next to curl in one session
vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
if [ "$(id -u)" != 0 ] || [ ! -x "$vsftpd" ] || ! getent passwd ftp >/dev/null; then
  echo "many files ${many_count}: skipped (vsftpd needs root, the program and its account \"ftp\")"
  exit 0
fi
kill "$peer_pid" 2>/dev/null || true
peer_pid=""
vroot="$work/vroot"
mkdir -p "$vroot/pub/many" "$work/vconf/empty"
chmod 755 "$vroot" "$work"
python3 - "$vroot/pub/many" "$many_count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        f.write(b"%c" % (65 + i % 26))
PY
chown -R ftp:ftp "$vroot/pub"
vport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/vconf/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vport
background=NO
anonymous_enable=YES
local_enable=NO
anon_root=$vroot
secure_chroot_dir=$work/vconf/empty
utf8_filesystem=YES
pasv_enable=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
syslog_enable=NO
xferlog_enable=NO
max_per_ip=0
max_clients=0
CONF
"$vsftpd" "$work/vconf/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
vsftpd_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "ftp://127.0.0.1:$vport/" && break; sleep 0.1; done

: >"$work/curl.K"
for i in $(seq 0 $((many_count - 1))); do
  printf 'url = "ftp://127.0.0.1:%s/pub/many/f%05d.dat"\noutput = "%s/curlmany/f%05d.dat"\n' "$vport" "$i" "$work" "$i" >>"$work/curl.K"
done
curl_many="" ours_many=""
for r in $(seq "$rounds"); do
  for tool in curl ours; do
    [ $((r % 2)) = 0 ] && tool=$([ "$tool" = ours ] && echo curl || echo ours)
    if [ "$tool" = curl ]; then
      rm -rf "$work/curlmany"; mkdir -p "$work/curlmany"
      curl_many="$curl_many $(timed curl -s -K "$work/curl.K")"
      diff -r "$vroot/pub/many" "$work/curlmany" >/dev/null || { echo "ftp-speed: curl's copy of the many files differs" >&2; exit 1; }
    else
      rm -rf "$work/out"; mkdir -p "$work/out"
      ours_many="$ours_many $(timed "$bench" --job "$vport" /pub/many "$work/out" anonymous guest)"
      diff -r "$vroot/pub/many" "$work/out/many" >/dev/null || { echo "ftp-speed: the job's copy of the many files differs" >&2; exit 1; }
    fi
  done
done
many_ratio=$(paired "$ours_many" "$curl_many")
echo "many files ${many_count} x 1 byte from vsftpd: copy job $(med "$ours_many") s, curl -K $(med "$curl_many") s," \
  "paired ${many_ratio} (target <= 2)"
verdict "${many_ratio%% *}" 2
