#!/usr/bin/env bash
# The content merge of about 200 MiB in 200 files against cp -r, alternating, best of 4.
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
# Each copy gets the same start: its previous tree removed and the disk synced just before it,
# and the order alternates, since the first of a pair meets the pages the pair before freed.
ourRun() { rm -rf "$work/a"; sync; ours+=("$(seconds "$build/bench/merge_bench" "$work/source" "$work/a")"); }
peerRun() { rm -rf "$work/b"; sync; peer+=("$(seconds cp -r "$work/source" "$work/b")"); }
ours=(); peer=()
for run in 1 2 3 4; do
  if [ $((run % 2)) -eq 1 ]; then ourRun; peerRun; else peerRun; ourRun; fi
done
o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${peer[@]}" | best)
printf 'merge 200 MiB in 200 files | ours %.3fs | cp -r %.3fs | ratio %.2f | goal <= 1.1\n' "$o" "$p" "$(echo "$o / $p" | bc -l)"
