#!/usr/bin/env bash
# Unpacking a JDK-sized tar.gz (the machine's JDK, about 260 MiB in 700 files) with the archive
# layer against bsdtar -xf, alternating, best of 3, into fresh folders on the same disk.
set -euo pipefail
build=$1
work=$(mktemp -d /var/tmp/veldrask-extract-XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/pack_jdk.sh"
pack_jdk "$work" jdk "$work/jdk.tar.gz"

best() { sort -n | head -n 1; }
seconds() { local start end; start=$(date +%s.%N); "$@"; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
# Each unpack gets the same start: its previous tree removed and the disk synced just before it.
# The first of a pair is slower (it meets the freed pages of the pair before), so the order
# alternates from run to run.
ourRun() { rm -rf "$work/a"; sync; ours+=("$(seconds "$build/bench/extract_bench" "$work/jdk.tar.gz" "$work/a")"); }
peerRun() { rm -rf "$work/b"; mkdir "$work/b"; sync; peer+=("$(seconds bsdtar -xf "$work/jdk.tar.gz" -C "$work/b")"); }
ours=(); peer=()
for run in 1 2 3; do
  if [ $((run % 2)) -eq 1 ]; then ourRun; peerRun; else peerRun; ourRun; fi
done
# Both must have unpacked the same tree.
diff -r --no-dereference "$work/a" "$work/b" >/dev/null || { echo "extract: the two unpacked trees differ" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${peer[@]}" | best)
printf 'unpack JDK-sized archive | ours %.3fs | bsdtar %.3fs | ratio %.2f | goal <= 1.05\n' "$o" "$p" "$(echo "$o / $p" | bc -l)"
