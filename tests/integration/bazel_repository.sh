#!/usr/bin/env bash
# The source tree as a Bazel repository, as a user's workspace meets it: a
# scratch workspace names it with local_repository and runs
# qrngen_stack_maps() from bazel/defs.bzl on two object files, which builds
# qrngen from source with BUILD.bazel, under the sandboxed strategy with a
# disk cache. Checks that
#   - the declared outputs, <name>/<stem>.{obj,pch,err}, equal a direct
#     run's, and the object files are only read;
#   - the tools Bazel built print the version the CMake build's print (and
#     qrndump, when the CMake build has it, builds and runs as a tool);
#   - a settings file with FailOnError=ON beside the tool's real path, out of
#     the sandbox's sight, changes nothing;
#   - with fail_on_error = True a file with problems fails the build;
#   - after "bazel clean" every action comes from the disk cache (as Bazel's
#     own process summary says).
#
#   bazel_repository.sh BAZEL QRNGEN QRNDUMP SOURCE WORK
#
# BAZEL is empty when no Bazel was found: the test is then skipped (status 77)
# and says so. QRNGEN and QRNDUMP are the CMake build's tools (QRNDUMP empty
# when it was not built). Bazel runs with --batch (no server outlives the
# test) and its own output root, and ignores the user's bazelrc (not the
# system one, which on Debian names the install base). Nothing is fetched and
# downloads are disabled: Bazel 4's own C++ toolchain set-up loads @rules_cc
# and @rules_java, which cannot be fetched offline (and Debian's rules_cc is
# too new for it), so two local repositories stand in for them whose defs.bzl
# hand on Bazel's native rules. A workspace with a network needs none of that.
set -euo pipefail

bazel=$1 qrngen=$2 qrndump=$3 source=$4 work=$5
if [[ -z $bazel || $bazel == *NOTFOUND ]]; then
  echo "SKIPPED: Bazel is not installed (Debian: sudo apt-get install bazel-bootstrap, or .ci/install-deps)"
  exit 77
fi
fail() { echo "FAILED: $*"; exit 1; }

# Bazel leaves its output tree read-only.
[[ -e $work ]] && chmod -R u+w "$work" && rm -rf "$work"
ws=$work/ws direct=$work/direct stubs=$work/stubs
mkdir -p "$ws/objects" "$direct" "$stubs/rules_cc/cc" "$stubs/rules_java/java"

native_rules() {
  local repo=$1 package=$2
  shift 2
  echo "workspace(name = \"$repo\")" >"$stubs/$repo/WORKSPACE"
  : >"$stubs/$repo/BUILD"
  : >"$stubs/$repo/$package/BUILD"
  for rule in "$@"; do echo "$rule = native.$rule"; done >"$stubs/$repo/$package/defs.bzl"
}
native_rules rules_cc cc cc_binary cc_import cc_library cc_proto_library cc_test cc_toolchain \
  cc_toolchain_suite objc_library
native_rules rules_java java java_binary java_import java_library java_proto_library \
  java_runtime java_toolchain

cp "$source/examples/story.obj" "$ws/objects/story.obj"
cp "$source/fuzz/corpus/version2.obj" "$ws/objects/story.v2.obj"
echo "local_repository(name = \"qrngen\", path = \"$source\")" >"$ws/WORKSPACE"
cat >"$ws/BUILD" <<'BUILD'
load("@qrngen//bazel:defs.bzl", "qrngen_stack_maps")

qrngen_stack_maps(
    name = "maps",
    srcs = ["objects/story.obj", "objects/story.v2.obj"],
)

# Built after a settings file was put beside the tool.
qrngen_stack_maps(
    name = "again",
    srcs = ["objects/story.obj"],
)

qrngen_stack_maps(
    name = "strict",
    srcs = ["objects/story.obj"],
    fail_on_error = True,
)

genrule(
    name = "qrndump_version",
    outs = ["qrndump_version.txt"],
    cmd = "$(location @qrngen//:qrndump) --version > $@",
    exec_tools = ["@qrngen//:qrndump"],
)
BUILD

bazel_run() {
  (cd "$ws" && "$bazel" --batch --nohome_rc --noworkspace_rc \
     --output_user_root="$work/root" "$@" 2>&1)
}
build() {
  bazel_run build --spawn_strategy=sandboxed --disk_cache="$work/cache" \
    --experimental_repository_disable_download \
    --override_repository=rules_cc="$stubs/rules_cc" \
    --override_repository=rules_java="$stubs/rules_java" \
    --color=no --curses=no --show_progress=no "$@"
}
# Bazel's output, without the sandbox's own trace lines.
show() { grep -v 'linux-sandbox[-a-z0-9]*\.cc:' <<<"$1"; }
# Each output of qrngen_stack_maps target $1 for object file $2 equals the
# direct run's.
same_as_direct() {
  for ext in obj pch err; do
    cmp "$direct/$2.$ext" "$ws/bazel-bin/$1/$2.$ext" ||
      fail "bazel-bin/$1/$2.$ext differs from the direct run's"
  done
}

for name in story story.v2; do
  "$qrngen" --no-settings -q --pch "$direct/$name.pch" --obj "$direct/$name.obj" \
    --log "$direct/$name.err" "$ws/objects/$name.obj" 2>/dev/null
done

# Both tools as the build's tools (the "exec" configuration, which a
# genrule's exec_tools share with a rule's cfg = "exec"), so that qrngen's
# library is compiled once.
targets=(//:maps)
[[ -n $qrndump ]] && targets+=(//:qrndump_version)
echo "== first build: ${targets[*]}"
out=$(build "${targets[@]}") || fail "the first build failed:"$'\n'"$(show "$out")"
show "$out"
# Every process ran in a sandbox, none on the host.
grep -Eq '^INFO: [0-9]+ processes: ([0-9]+ internal, )?[0-9]+ (linux-sandbox|processwrapper-sandbox)\.$' <<<"$out" ||
  fail "the first build ran processes outside the sandbox"
for name in story story.v2; do same_as_direct maps "$name"; done
cmp "$source/examples/story.obj" "$ws/objects/story.obj" || fail "the workspace's story.obj changed"
cmp "$source/fuzz/corpus/version2.obj" "$ws/objects/story.v2.obj" ||
  fail "the workspace's story.v2.obj changed"
# The tools Bazel built say the version the CMake build's say. qrngen is the
# one the actions ran, built for the build's tools (the "exec" configuration).
tool=$(find "$work/root" -path '*-exec-*/bin/external/qrngen/qrngen' -type f)
[[ -x $tool ]] || fail "no qrngen built as a tool: \"$tool\""
[[ $("$tool" --version) == $("$qrngen" --version) ]] ||
  fail "Bazel's qrngen says \"$("$tool" --version)\", the CMake build's \"$("$qrngen" --version)\""
if [[ -n $qrndump && $(<"$ws/bazel-bin/qrndump_version.txt") != $("$qrndump" --version) ]]; then
  fail "Bazel's qrndump says \"$(<"$ws/bazel-bin/qrndump_version.txt")\", the CMake build's \"$("$qrndump" --version)\""
fi

echo "== a settings file beside the tool, then a build that runs it"
printf '[system]\nFailOnError=ON\n' >"${tool%/*}/qrngen.ini"
out=$(build //:again) || fail "the settings beside the tool were read:"$'\n'"$(show "$out")"
same_as_direct again story

echo "== fail_on_error"
if out=$(build //:strict); then
  fail "a file with problems did not fail the build with fail_on_error:"$'\n'"$(show "$out")"
fi
grep -q '^objects/story.obj:0000001E: error: Overflow stack at command addr = 0000001E' <<<"$out" ||
  fail "the failed build does not show the problems:"$'\n'"$(show "$out")"

echo "== bazel clean, then the first build again"
bazel_run clean >/dev/null || fail "bazel clean failed"
[[ ! -e $ws/bazel-bin/maps/story.pch ]] || fail "bazel clean left the outputs"
out=$(build //:maps) || fail "the build after bazel clean failed:"$'\n'"$(show "$out")"
show "$out"
# Bazel 4 counts a disk cache hit as a remote cache hit.
grep -Eq '^INFO: [0-9]+ processes: [0-9]+ remote cache hit(, [0-9]+ internal)?\.$' <<<"$out" ||
  fail "the build after bazel clean did not take every action from the disk cache"
for name in story story.v2; do same_as_direct maps "$name"; done
echo "the outputs equal the direct run's, the settings beside the tool went unread, and the second build came from the disk cache"
