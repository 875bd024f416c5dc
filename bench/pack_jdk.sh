# Sourced by the benchmarks: packs the machine's JDK as a tar.gz with one top folder, the way a
# runtime download comes. The installed JDK links into /etc and /usr/share: what those links name
# is brought into the tree (or the link dropped when it leads nowhere), so the archive is
# self-contained; links between the JDK's own files stay links.
# pack_jdk WORK_FOLDER TOP_FOLDER_NAME ARCHIVE
pack_jdk() {
  local work=$1 top=$2 archive=$3
  local jdk=/usr/lib/jvm/java-17-openjdk-amd64
  [ -d "$jdk" ] || jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
  mkdir -p "$work/tree"
  cp -a "$jdk" "$work/tree/$top"
  local root link resolved target
  root=$(realpath "$work/tree/$top")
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
  tar -C "$work/tree" -czf "$archive" "$top"
  rm -rf "$work/tree"
  sync
}
