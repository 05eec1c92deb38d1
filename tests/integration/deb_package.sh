#!/usr/bin/env bash
# The Debian package as cpack makes it of this build: its name, version and
# fields, every file it holds, that its tools run and print the project's
# version, and that lintian finds no error in it.
#
#   deb_package.sh CPACK LINTIAN BUILD SOURCE VERSION WITH_QRNDUMP WORK
#
# WITH_QRNDUMP is ON when qrndump was built, and so packaged.
set -euo pipefail

cpack=$1 lintian=$2 build=$3 source=$4 version=$5 with_qrndump=$6 work=$7
fail() { echo "FAILED: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed:"$'\n'"$(cat "$work/cpack.log")"
deb=$work/qrngen_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "cpack made no $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == qrngen ]] || fail "the package is named $(field Package)"
[[ $(field Version) == "$version" ]] || fail "the package's version is $(field Version)"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "no maintainer or description"

tools=(qrngen)
[[ $with_qrndump == ON ]] && tools+=(qrndump)
expected=(
  ./usr/lib/cmake/qrngen/qrngenConfig.cmake
  ./usr/lib/cmake/qrngen/qrngenConfigVersion.cmake
  ./usr/lib/cmake/qrngen/qrngenStackMaps.cmake
  ./usr/lib/cmake/qrngen/qrngenTargets-BUILD_TYPE.cmake
  ./usr/lib/cmake/qrngen/qrngenTargets.cmake
  ./usr/share/doc/qrngen/changelog.gz
  ./usr/share/doc/qrngen/copyright
  ./usr/share/doc/qrngen/qrngen.ini
  ./usr/share/lintian/overrides/qrngen
)
for doc in "$source"/doc/*.md; do
  expected+=("./usr/share/doc/qrngen/${doc##*/}")
done
for tool in "${tools[@]}"; do
  expected+=("./usr/bin/$tool" "./usr/share/man/man1/$tool.1.gz"
             "./usr/share/bash-completion/completions/$tool")
done
# The files, not the folders; the targets' file for the build type as one.
held=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' |
       sed -E 's/qrngenTargets-[a-z]+\.cmake$/qrngenTargets-BUILD_TYPE.cmake/' | sort)
diff <(printf '%s\n' "${expected[@]}" | sort) <(echo "$held") ||
  fail "the package holds other files than these (< missing, > not expected)"

# The tools run from the package's tree, and say the project's version.
dpkg-deb -x "$deb" "$work/root"
for tool in "${tools[@]}"; do
  said=$("$work/root/usr/bin/$tool" --version)
  [[ $said == "$tool $version" ]] || fail "the packaged $tool --version says \"$said\""
done
# qrndump loads the C++ runtime, which dpkg-shlibdeps names; qrngen is linked
# statically and loads nothing.
if [[ $with_qrndump == ON ]]; then
  [[ $(field Depends) == *libstdc++6* ]] ||
    fail "the dependencies, \"$(field Depends)\", do not name the C++ runtime qrndump loads"
fi

# An error fails lintian's run; what else it says is shown.
status=0
"$lintian" --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
((status == 0)) || fail "lintian found errors"
echo "$deb holds what it should, and lintian finds no error in it"
