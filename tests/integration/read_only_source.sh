#!/usr/bin/env bash
# qrngen on a read-only source folder: in a mount namespace of its own, the
# object file's folder is bind-mounted read-only, and the tool runs with every
# output named elsewhere. It must end with status 0, write the outputs of a
# direct run, and leave the source folder as it was, byte for byte.
#
#   read_only_source.sh QRNGEN SOURCE WORK
#
# Mounting needs root (CI runs as root); otherwise the test is skipped
# (status 77) and says so.
set -euo pipefail

qrngen=$1 source=$2 work=$3
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: mounting a folder read-only needs root (unshare -m, mount --bind)"
  exit 77
fi
if ! unshare -m true 2>/dev/null; then
  echo "SKIPPED: no mount namespace can be made here (unshare -m failed; a container without CAP_SYS_ADMIN?)"
  exit 77
fi
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
src=$work/src out=$work/out direct=$work/direct
mkdir -p "$src" "$out" "$direct"
cp "$source/examples/story.obj" "$src/story.obj"
snapshot() { (cd "$src" && find . -printf '%p %s %m\n' | sort && sha256sum ./*); }
before=$(snapshot)

set +e
# The probe proves the folder is read-only inside the namespace; then the run.
unshare -m --propagation private bash -c '
  set -e
  mount --bind "$1" "$1"
  mount -o remount,bind,ro "$1"
  if touch "$1/probe" 2>/dev/null; then echo "the bind mount is writable"; exit 99; fi
  "$2" --no-settings --pch "$3/story.pch" --obj "$3/story.obj" --log "$3/story.err" "$1/story.obj"
' - "$src" "$qrngen" "$out"
status=$?
set -e
((status != 99)) || fail "the read-only mount could be written"
((status == 0)) || fail "qrngen ended with status $status on a read-only source folder"

[[ $(snapshot) == "$before" ]] || fail "the source folder changed"
cp "$source/examples/story.obj" "$direct/story.obj"
"$qrngen" --no-settings --pch "$direct/story.pch" --obj "$direct/story.obj.out" \
  --log "$direct/story.err" "$direct/story.obj" >/dev/null
cmp "$direct/story.obj.out" "$out/story.obj" || fail "story.obj differs from a direct run's"
for ext in pch err; do
  cmp "$direct/story.$ext" "$out/story.$ext" || fail "story.$ext differs from a direct run's"
done
echo "status 0, the outputs of a direct run, the read-only source folder unchanged"
