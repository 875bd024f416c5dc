#!/usr/bin/env bash
# The content merge of about 200 MiB in 200 files against cp -r, alternating, best of 3.
set -euo pipefail
build=$1
work=$(mktemp -d /var/tmp/veldrask-merge-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source/nested/deeper"
for i in $(seq 1 200); do
  dir="$work/source"
  [ $((i % 3)) -eq 0 ] && dir="$work/source/nested"
  [ $((i % 7)) -eq 0 ] && dir="$work/source/nested/deeper"
  head -c $((1024 * 1024)) /dev/urandom >"$dir/file$i.bin"
done
sync

best() { sort -n | head -n 1; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
ours=(); peer=()
for run in 1 2 3; do
  rm -rf "$work/a" "$work/b"
  ours+=("$(seconds "$build/bench/merge_bench" "$work/source" "$work/a")")
  peer+=("$(seconds cp -r "$work/source" "$work/b")")
done
o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${peer[@]}" | best)
printf 'merge 200 MiB in 200 files | ours %.3fs | cp -r %.3fs | ratio %.2f | goal <= 1.1\n' "$o" "$p" "$(echo "$o / $p" | bc -l)"
