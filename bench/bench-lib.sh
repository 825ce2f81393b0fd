# Shared by the bench scripts (sourced): the busy loops of a loaded run, and the
# trees of small files the tree rows copy.

load_pids=()

# Starts N busy loops, one a core, and says how loaded the machine is then.
start_load() {  # N
  local i
  for i in $(seq "$1"); do
    bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
  sleep 1
  echo "loaded run: $1 busy loops, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

stop_load() {
  local p
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}

# COUNT files of random bytes, PER_FOLDER a folder, sizes MIN..MAX bytes drawn from
# SEED; each file's bytes are seeded by its number, so a set is the same every time.
make_small_files() {  # ROOT COUNT PER_FOLDER FOLDER_FORMAT FILE_FORMAT MIN MAX SEED
  python3 - "$@" <<'PY'
import os, random, sys
root, count, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
folder_format, file_format = sys.argv[4], sys.argv[5]
low, high, sizes = int(sys.argv[6]), int(sys.argv[7]), random.Random(int(sys.argv[8]))
for i in range(count):
    folder = os.path.join(root, folder_format % (i // per))
    if i % per == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, file_format % i), "wb") as f:
        f.write(random.Random(i).randbytes(sizes.randint(low, high)))
PY
}
