#!/usr/bin/env bash
# The whole Java provisioning in the real program under Xvfb (click on "Download" to "Java: good
# to go" on screen) against curl fetching the same address and bsdtar unpacking the file, on one
# nginx in one network namespace, alternating, best of 3. The archive is the machine's JDK packed
# like the runtime API's (one top folder), so that transfer and unpacking dominate the figure.
# Needs root for the namespaces, like the end-to-end tests; VELDRASK_BENCH_VERBOSE=1 prints each run.
set -euo pipefail
build=$1
[ -x "$build/tests/e2e/bin/veldrask_e2e" ] || { echo "provisioning: $build/tests/e2e/bin/veldrask_e2e is not built" >&2; exit 1; }
jdk=/usr/lib/jvm/java-17-openjdk-amd64
[ -d "$jdk" ] || jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
work=$(mktemp -d /var/tmp/veldrask-provisioning-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The installed JDK links into /etc and /usr/share: bring what those links name into the tree
# (or drop them when they lead nowhere), so the archive is self-contained like a runtime
# download; links between the JDK's own files stay links.
mkdir -p "$work/tree"
cp -a "$jdk" "$work/tree/jdk-17-runtime"
root=$(realpath "$work/tree/jdk-17-runtime")
find "$root" -type l | while read -r link; do
  resolved=$(realpath -m "$link")
  case "$resolved" in "$root"/*) continue ;; esac
  if [ -e "$link" ]; then
    target=$(readlink -f "$link")
    rm "$link"
    cp -rL "$target" "$link"
  else
    rm "$link"
  fi
done
tar -C "$work/tree" -czf "$work/runtime.tar.gz" jdk-17-runtime
rm -rf "$work/tree"
sync

python3 "$(dirname "$0")/provisioning_bench.py" "$build" "$work/runtime.tar.gz"
