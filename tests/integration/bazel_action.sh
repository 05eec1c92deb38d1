#!/usr/bin/env bash
# qrngen as a sandboxed Bazel action: a scratch workspace whose genrule runs
# the built qrngen on an object file with every output declared, under the
# sandboxed strategy with a disk cache. Checks that the declared outputs equal
# a direct run's and that, after "bazel clean", the second build takes the
# action from the disk cache (as Bazel's own process summary says).
#
#   bazel_action.sh BAZEL QRNGEN SOURCE WORK
#
# BAZEL is empty when no Bazel was found: the test is then skipped (status 77)
# and says so. The binary is copied into the workspace and named in the
# genrule's tools, so its digest is part of the action's key (a new qrngen is
# a cache miss); it is statically linked, so the action needs nothing from the
# host beyond the sandbox's shell. Bazel runs with --batch (no server outlives
# the test) and its own output root, ignores the user's bazelrc (not the
# system one, which on Debian names the install base). The workspace names
# no external repository, so nothing is fetched (the only repositories are
# Bazel's built-in local ones), and downloads are disabled, so a build that
# needed one would fail here rather than reach for the network.
set -euo pipefail

bazel=$1 qrngen=$2 source=$3 work=$4
if [[ -z $bazel || $bazel == *NOTFOUND ]]; then
  echo "SKIPPED: Bazel is not installed (Debian: sudo apt-get install bazel-bootstrap, or .ci/install-deps)"
  exit 77
fi

# Bazel leaves its output tree read-only.
[[ -e $work ]] && chmod -R u+w "$work" && rm -rf "$work"
ws=$work/ws direct=$work/direct
mkdir -p "$ws" "$direct"

cp "$qrngen" "$ws/qrngen"
cp "$source/examples/story.obj" "$ws/story.obj"
: >"$ws/WORKSPACE"
cat >"$ws/BUILD" <<'BUILD'
genrule(
    name = "story_maps",
    srcs = ["story.obj"],
    outs = ["out/story.obj", "out/story.pch", "out/story.err"],
    tools = ["qrngen"],
    cmd = "$(location qrngen) --no-settings -q" +
          " --pch $(location out/story.pch) --obj $(location out/story.obj)" +
          " --log $(location out/story.err) -- $(location story.obj)",
)
BUILD

bazel_run() {
  (cd "$ws" && "$bazel" --batch --nohome_rc --noworkspace_rc \
     --output_user_root="$work/root" "$@" 2>&1)
}
build() {
  bazel_run build --spawn_strategy=sandboxed --disk_cache="$work/cache" \
    --experimental_repository_disable_download \
    --color=no --curses=no --show_progress=no //:story_maps
}
fail() { echo "FAILED: $*"; exit 1; }

echo "== first build"
first=$(build) || fail "the first build failed:"$'\n'"$first"
echo "$first" | grep -v 'linux-sandbox[-a-z0-9]*\.cc:'
# The action ran in a sandbox, not on the host.
echo "$first" | grep -Eq '^INFO: [0-9]+ processes: .*1 (linux-sandbox|processwrapper-sandbox)' ||
  fail "the first build did not run the action in a sandbox"

"$qrngen" --no-settings -q --pch "$direct/story.pch" --obj "$direct/story.obj" \
  --log "$direct/story.err" "$source/examples/story.obj" 2>/dev/null
for ext in obj pch err; do
  [[ -f $direct/story.$ext ]] || fail "the direct run wrote no story.$ext"
  cmp "$direct/story.$ext" "$ws/bazel-bin/out/story.$ext" ||
    fail "bazel-bin/out/story.$ext differs from the direct run's"
done
cmp "$source/examples/story.obj" "$ws/story.obj" || fail "the workspace's story.obj changed"

echo "== bazel clean, second build"
bazel_run clean >/dev/null || fail "bazel clean failed"
[[ ! -e $ws/bazel-bin/out/story.pch ]] || fail "bazel clean left the outputs"
second=$(build) || fail "the second build failed:"$'\n'"$second"
echo "$second" | grep -v 'linux-sandbox[-a-z0-9]*\.cc:'
# Bazel 4 counts a disk cache hit as a remote cache hit.
echo "$second" | grep -Eq '^INFO: [0-9]+ processes: 1 remote cache hit, 1 internal\.$' ||
  fail "the second build did not take the action from the disk cache"
for ext in obj pch err; do
  cmp "$direct/story.$ext" "$ws/bazel-bin/out/story.$ext" ||
    fail "bazel-bin/out/story.$ext from the cache differs from the direct run's"
done
echo "the declared outputs equal the direct run's; the second build came from the disk cache"
