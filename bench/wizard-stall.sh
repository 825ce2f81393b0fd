#!/usr/bin/env bash
# The wizard while a folder's listing stalls for five seconds, as a slow network mount
# does: adding the folder to the copy list and importing a task naming it, each with
# the longest GUI-thread stall meanwhile (target: under 100 ms).
#   bench/wizard-stall.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target wizard_add_files sf_badfs -j2 >/dev/null
badfs=$build/tests/fixtures/sf_badfs
. "$root/bench/badfs-mount.sh"
badfs_prepare
printf 'dir slow stall=5000 liststall=1\nfile a.txt 4096 seed=1\n' >"$work/config"
badfs_mount "$work/config"
echo "== add the folder to the copy list"
"$build/bench/wizard_add_files" "$mnt" | grep -E "items|stall"
echo "== import a task naming the folder"
"$build/bench/wizard_add_files" --import "$mnt"
