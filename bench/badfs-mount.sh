# Sourced by the bad-media benchmarks: a work folder with a mount point, the bad-media
# file system mounted there from a config file, and everything undone at exit.
#   badfs_prepare            sets work= and mnt=, and the exit trap
#   badfs_mount CONFIG       mounts the file system (exits 2 when it does not come up)
fspid=""
badfs_prepare() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/sf-bench-XXXXXX")
  mnt=$work/mnt
  mkdir -p "$mnt"
  trap badfs_cleanup EXIT
}
badfs_cleanup() {
  fusermount3 -u -z "$mnt" 2>/dev/null || true
  [ -n "$fspid" ] && kill "$fspid" 2>/dev/null || true
  rm -rf "$work"
}
badfs_mount() {
  "$badfs" --config "$1" "$mnt" >"$work/badfs.log" 2>&1 &
  fspid=$!
  for _ in $(seq 100); do
    mountpoint -q "$mnt" && break
    sleep 0.1
  done
  mountpoint -q "$mnt" || { cat "$work/badfs.log" >&2; exit 2; }
}
