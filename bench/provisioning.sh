#!/usr/bin/env bash
# The whole Java provisioning in the real program under Xvfb (click on "Download" to "Java: good
# to go" on screen, and the program's memory growth over it) against curl fetching the same
# address and bsdtar unpacking the file, on one nginx in one network namespace, alternating, best
# of 3. The archive is the machine's JDK packed like the runtime API's (one top folder), so that
# transfer and unpacking dominate the figure.
# Needs root for the namespaces, like the end-to-end tests; VELDRASK_BENCH_VERBOSE=1 prints each run.
set -euo pipefail
build=$1
[ -x "$build/tests/e2e/bin/veldrask_e2e" ] || { echo "provisioning: $build/tests/e2e/bin/veldrask_e2e is not built" >&2; exit 1; }
work=$(mktemp -d /var/tmp/veldrask-provisioning-XXXXXX)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/pack_jdk.sh"
pack_jdk "$work" jdk-17-runtime "$work/runtime.tar.gz"

python3 "$(dirname "$0")/provisioning_bench.py" "$build" "$work/runtime.tar.gz"
