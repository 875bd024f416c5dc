#!/usr/bin/env bash
# Unpacking a JDK-sized tar.gz (the machine's JDK, about 260 MiB in 400 files) with the archive
# layer against bsdtar -xf, alternating, best of 3 for the time and the largest of 3 for the peak
# resident memory (GNU time's maximum RSS), into fresh folders on the same disk.
set -euo pipefail
build=$1
work=$(mktemp -d /var/tmp/veldrask-extract-XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/pack_jdk.sh"
pack_jdk "$work" jdk "$work/jdk.tar.gz"

best() { sort -n | head -n 1; }
largest() { sort -n | tail -n 1; }
# Runs a command under GNU time; prints its wall seconds and its peak resident KiB.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -o "$work/rss" -f %M "$@"
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(tail -n 1 "$work/rss")"
}
# Each unpack gets the same start: its previous tree removed and the disk synced just before it.
# The first of a pair is slower (it meets the freed pages of the pair before), so the order
# alternates from run to run.
ourRun() { rm -rf "$work/a"; sync; read -r t m < <(measure "$build/bench/extract_bench" "$work/jdk.tar.gz" "$work/a"); ours+=("$t"); ourMem+=("$m"); }
peerRun() { rm -rf "$work/b"; mkdir "$work/b"; sync; read -r t m < <(measure bsdtar -xf "$work/jdk.tar.gz" -C "$work/b"); peer+=("$t"); peerMem+=("$m"); }
ours=(); peer=(); ourMem=(); peerMem=()
for run in 1 2 3; do
  if [ $((run % 2)) -eq 1 ]; then ourRun; peerRun; else peerRun; ourRun; fi
done
# Both must have unpacked the same tree.
diff -r --no-dereference "$work/a" "$work/b" >/dev/null || { echo "extract: the two unpacked trees differ" >&2; exit 1; }
o=$(printf '%s\n' "${ours[@]}" | best)
p=$(printf '%s\n' "${peer[@]}" | best)
printf 'unpack JDK-sized archive | ours %.3fs | bsdtar %.3fs | ratio %.2f | goal <= 0.75\n' "$o" "$p" "$(echo "$o / $p" | bc -l)"
om=$(printf '%s\n' "${ourMem[@]}" | largest)
pm=$(printf '%s\n' "${peerMem[@]}" | largest)
printf 'unpack JDK-sized archive, peak memory | ours %.1f MiB | bsdtar %.1f MiB | ratio %.2f | goal ours <= 32 MiB\n' \
  "$(echo "$om / 1024" | bc -l)" "$(echo "$pm / 1024" | bc -l)" "$(echo "$om / $pm" | bc -l)"
