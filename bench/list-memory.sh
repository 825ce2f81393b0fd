#!/bin/sh
# The list view's memory after visiting a large folder again and again, with the C
# library's default allocator and with the program's (one arena).
#   bench/list-memory.sh [build folder] [count] [visits]
set -e
build=${1:-build}
count=${2:-100000}
visits=${3:-8}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/many"
(cd "$dir/many" && seq 1 "$count" | sed 's/^/file-/' | xargs touch)
echo "== before"
"$build/bench/shell_list_memory" "$dir/many" "$count" "$visits"
echo "== after"
"$build/bench/shell_list_memory" --program-allocator "$dir/many" "$count" "$visits"
