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

# The sfcopy a bench measures: SF_BENCH_SFCOPY when set, else this tree's, built.
bench_sfcopy() {  # ROOT
  if [ -n "${SF_BENCH_SFCOPY:-}" ]; then
    echo "$SF_BENCH_SFCOPY"
    return
  fi
  cmake -S "$1" -B "$1/build" -G Ninja >/dev/null
  cmake --build "$1/build" --target sfcopy >/dev/null
  echo "$1/build/bench/sfcopy"
}

# A fresh, empty home at FOLDER for a run of its own.
bench_home() {  # FOLDER
  rm -rf "$1"
  mkdir -p "$1/config" "$1/data" "$1/cache" "$1/run" "$1/common"
  chmod 700 "$1/run"
}

# Runs a command in the home at FOLDER.
in_bench_home() {  # FOLDER COMMAND...
  local h=$1
  shift
  env HOME="$h" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" XDG_CACHE_HOME="$h/cache" \
    XDG_RUNTIME_DIR="$h/run" STEADFILE_COMMON_APPDATA="$h/common" "$@"
}
