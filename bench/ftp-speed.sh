#!/usr/bin/env bash
# FTP copy speed: one big file (1 GiB) and many small files fetched from a pyftpdlib peer
# on 127.0.0.1 through the FTP file system (ftp_bench), next to curl fetching the big
# file from the same peer in the same run. Prints both times and the ratio; the
# target is our big-file time within 1.0 x curl's.
#
# Then 2,000 small files in 20 folders, down from and up to the same peer, by copy jobs
# next to lftp's mirror and mirror -R (when lftp is there); the target is the jobs
# within 1.1 x lftp's time both ways. Then the commands the jobs sent per file, from
# the peer's log: one STOR and one data connection per new file up, one MDTM per file
# down at most.
#
# Then many one-byte files in one folder from vsftpd (a LIST-only server), copied by a
# copy job (which looks every file up by its path) next to curl fetching the same list
# in one session (curl -K); the target is the job within 2 x curl's time. Skipped
# where vsftpd cannot run (it needs root and its "ftp" account).
#
#   bench/ftp-speed.sh
#     SF_BENCH_BIG_MB=1024       size of the big file
#     SF_BENCH_SMALL_COUNT=2000  number of small files (1-16 KiB each)
#     SF_BENCH_MANY_COUNT=6000   number of one-byte files for vsftpd
#     SF_BENCH_TREE_COUNT=2000   small files (1-16 KiB, 100 a folder) for the lftp rows
#     SF_BENCH_ROUNDS=3          copies per tool; the median counts
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
big_mb=${SF_BENCH_BIG_MB:-1024}
small_count=${SF_BENCH_SMALL_COUNT:-2000}
many_count=${SF_BENCH_MANY_COUNT:-6000}
tree_count=${SF_BENCH_TREE_COUNT:-2000}
rounds=${SF_BENCH_ROUNDS:-3}
bench="$root/build/bench/ftp_bench"
[ -x "$bench" ] || { echo "ftp-speed: build ftp_bench first (cmake --build build --target ftp_bench)" >&2; exit 2; }
command -v curl >/dev/null || { echo "ftp-speed: curl is missing (scripts/setup-deps)" >&2; exit 2; }

work=$(mktemp -d)
peer_pid=""
vsftpd_pid=""
cleanup() {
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

ours_big=$(for _ in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$bench" "$port" /big.bin "$work/out" | awk '{print $1}'
done | median)
cmp -s "$work/serve/big.bin" "$work/out/big.bin" || { echo "ftp-speed: our copy of the big file differs" >&2; exit 1; }

curl_big=$(for _ in $(seq "$rounds"); do
  rm -f "$work/curl.bin"
  curl -s -o "$work/curl.bin" -w '%{time_total}\n' "ftp://user:pass@127.0.0.1:$port/big.bin"
done | median)

ours_small=$(for _ in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$bench" "$port" /small "$work/out" | awk '{print $1}'
done | median)
diff -r "$work/serve/small" "$work/out" >/dev/null || { echo "ftp-speed: our copy of the small files differs" >&2; exit 1; }

ratio=$(awk -v a="$ours_big" -v b="$curl_big" 'BEGIN {printf "%.2f", a / b}')
echo "big file ${big_mb} MiB down: ours ${ours_big} s, curl ${curl_big} s, ratio ${ratio} (target <= 1.0)"
echo "small files ${small_count}: ours ${ours_small} s"
awk -v r="$ratio" 'BEGIN {exit !(r <= 1.0)}' && echo "target met" || echo "target missed"

# ---- a tree of small files down and up: copy jobs next to lftp, taking turns
if command -v lftp >/dev/null; then
  mkdir -p "$work/serve/tree" "$work/local"
  python3 - "$work/local/tree" "$tree_count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
sizes = random.Random(5)
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.dat" % i), "wb") as f:
        f.write(random.Random(i).randbytes(sizes.randint(1024, 16384)))
PY
  cp -r "$work/local/tree" "$work/serve/tree/src"
  lftp_run() {  # COMMANDS
    lftp -u user,pass -p "$port" -e "set ftp:passive-mode on; set net:max-retries 1; $1; quit" 127.0.0.1 \
      >/dev/null 2>&1
  }
  timed() {  # COMMAND...: seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null || { echo "ftp-speed: $* failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
  }
  down_ours=() down_lftp=() up_ours=() up_lftp=()
  for r in $(seq "$rounds"); do
    for tool in ours lftp; do
      [ $((r % 2)) = 0 ] && tool=$([ "$tool" = ours ] && echo lftp || echo ours)
      rm -rf "$work/down" "$work/serve/tree/up"
      mkdir -p "$work/down" "$work/serve/tree/up"
      if [ "$tool" = ours ]; then
        down_ours+=("$(timed "$bench" --job "$port" /tree/src "$work/down")")
        diff -r "$work/local/tree" "$work/down/src" >/dev/null || { echo "ftp-speed: the job's download differs" >&2; exit 1; }
        up_ours+=("$(timed "$bench" --job-up "$port" "$work/local/tree" /tree/up)")
      else
        down_lftp+=("$(timed lftp_run "mirror /tree/src $work/down/src")")
        diff -r "$work/local/tree" "$work/down/src" >/dev/null || { echo "ftp-speed: lftp's download differs" >&2; exit 1; }
        up_lftp+=("$(timed lftp_run "mirror -R $work/local/tree /tree/up/tree")")
      fi
      diff -r "$work/local/tree" "$work/serve/tree/up/tree" >/dev/null || { echo "ftp-speed: $tool's upload differs" >&2; exit 1; }
    done
  done
  tree_row() {  # WAY OURS_MEDIAN LFTP_MEDIAN
    local r
    r=$(awk -v a="$2" -v b="$3" 'BEGIN {printf "%.2f", a / b}')
    echo "tree of ${tree_count} small files, $1: copy job $2 s, lftp mirror $3 s, ratio $r (target <= 1.1)"
    awk -v r="$r" 'BEGIN {exit !(r <= 1.1)}' && echo "target met" || echo "target missed"
  }
  tree_row down "$(printf '%s\n' "${down_ours[@]}" | median)" "$(printf '%s\n' "${down_lftp[@]}" | median)"
  tree_row up "$(printf '%s\n' "${up_ours[@]}" | median)" "$(printf '%s\n' "${up_lftp[@]}" | median)"
  # Commands per file of one more job each way, from the peer's log.
  per_file() {  # WAY: "STOR a, data connections b, MDTM c, commands d" per file
    awk -v n="$tree_count" -v way="$1" '
      { verb = toupper($1); all++ }
      verb == "STOR" { stor++ } verb == "MDTM" { mdtm++ } verb == "RETR" { retr++ }
      verb == "EPSV" || verb == "PASV" || verb == "EPRT" || verb == "PORT" { data++ }
      END { printf "tree %s, per file: STOR %.2f, RETR %.2f, data connections %.2f, MDTM %.2f, commands %.2f\n",
            way, stor / n, retr / n, data / n, mdtm / n, all / n }' "$work/commands.log"
  }
  rm -rf "$work/down" "$work/serve/tree/up"; mkdir -p "$work/down" "$work/serve/tree/up"
  : >"$work/commands.log"
  "$bench" --job "$port" /tree/src "$work/down" >/dev/null
  per_file down
  : >"$work/commands.log"
  "$bench" --job-up "$port" "$work/local/tree" /tree/up >/dev/null
  per_file up
else
  echo "tree of ${tree_count} small files: skipped (lftp is missing: scripts/setup-deps)"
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
curl_many=$(for _ in $(seq "$rounds"); do
  rm -rf "$work/curlmany"; mkdir -p "$work/curlmany"
  start=$(date +%s.%N)
  curl -s -K "$work/curl.K"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
done | median)
diff -r "$vroot/pub/many" "$work/curlmany" >/dev/null || { echo "ftp-speed: curl's copy of the many files differs" >&2; exit 1; }

ours_many=$(for _ in $(seq "$rounds"); do
  rm -rf "$work/out"; mkdir -p "$work/out"
  "$bench" --job "$vport" /pub/many "$work/out" anonymous guest | awk '{print $1}'
done | median)
diff -r "$vroot/pub/many" "$work/out/many" >/dev/null || { echo "ftp-speed: the job's copy of the many files differs" >&2; exit 1; }
many_ratio=$(awk -v a="$ours_many" -v b="$curl_many" 'BEGIN {printf "%.2f", a / b}')
echo "many files ${many_count} x 1 byte from vsftpd: copy job ${ours_many} s, curl -K ${curl_many} s, ratio ${many_ratio} (target <= 2)"
awk -v r="$many_ratio" 'BEGIN {exit !(r <= 2)}' && echo "target met" || echo "target missed"
