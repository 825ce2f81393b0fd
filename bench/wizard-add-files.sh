#!/usr/bin/env bash
# The wizard's add-files page on a folder of 100,000 files in 1,000 folders: the time
# to its totals against `du -s` on the same tree, and the longest GUI-thread stall.
# Then the add-files tree expanding, collapsing and expanding again flat folders of
# 5,000 to 100,000 files: the time per node should stay flat (linear in the folder's
# size), and no step should hold the window more than 100 ms.
#   bench/wizard-add-files.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target wizard_add_files -j2 >/dev/null
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
python3 - "$tree" <<'PY'
import os, sys
for d in range(1, 1001):
    folder = os.path.join(sys.argv[1], f"d{d}")
    os.mkdir(folder)
    for f in range(1, 101):
        with open(os.path.join(folder, f"f{f}"), "w") as out:
            out.write("%05d" % f)
PY
"$build/bench/wizard_add_files" "$tree"
for count in 5000 20000 100000; do
  flat="$tree/flat$count"
  mkdir "$flat"
  (cd "$flat" && seq -f "f%06g.txt" 1 "$count" | xargs touch)
  echo "== $count files"
  "$build/bench/wizard_add_files" --expand "$flat"
done
