#!/usr/bin/env bash
# What durable outputs cost: how many flushes a run waits for one after
# another, and its time against a durable copy of the same files. A flush is
# counted by the time it adds: every fsync, fdatasync and syncfs is delayed
# (strace -e inject=...:delay_enter) and the run grows by the delay once per
# flush that it waits for in turn; flushes issued at once count once.
#
#   bench/durability.sh QRNGEN     (run.sh calls it with the bench build)
#
# Prints each figure beside its target, as run.sh does.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cp "$tool" "$work/bin/qrngen"
cp "$root/examples/qrngen.ini" "$work/bin/qrngen.ini"
qrngen=$work/bin/qrngen
example=$root/examples/story.obj

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
verdict() { awk -v v="$1" -v m="$2" 'BEGIN {print (v <= m ? "met" : "NOT MET")}'; }
target() { printf '  %-44s %8.2f   at most %-5s %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
# Seconds of wall time the command takes, its output dropped.
seconds() {
  local s e
  s=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  e=$(date +%s%N)
  awk -v d=$((e - s)) 'BEGIN {print d / 1e9}'
}
# n copies of the example in a fresh folder, and nothing else.
fresh() {
  local i
  rm -rf "$work/in"
  mkdir -p "$work/in"
  for ((i = 0; i < $1; i++)); do cp "$example" "$work/in/s$i.obj"; done
}
# The flushes one call on n copies waits for in turn, with each delayed by
# delay microseconds: the median growth of 5 runs over the same runs
# without the delay, in delays.
flushes() {
  local n=$1 delay=$2 with=() without=() i
  for ((i = 0; i < 5; i++)); do
    fresh "$n"
    with+=("$(cd "$work/in" && seconds strace -f -qq -o /dev/null \
      -e trace=fsync,fdatasync,syncfs -e inject=fsync,fdatasync,syncfs:delay_enter="$delay" \
      "$qrngen" -q ./*.obj)")
    fresh "$n"
    without+=("$(cd "$work/in" && seconds strace -f -qq -o /dev/null \
      -e trace=fsync,fdatasync,syncfs "$qrngen" -q ./*.obj)")
  done
  local a b
  a=$(printf '%s\n' "${with[@]}" | median)
  b=$(printf '%s\n' "${without[@]}" | median)
  awk -v a="$a" -v b="$b" -v d="$delay" 'BEGIN {print (a - b) * 1e6 / d}'
}
# The median of 9 calls on n copies, against a copy of them made durable:
# dd with conv=fsync for one file, cp -r and sync -f for many.
againstCopy() {
  local n=$1 tool=() copy=() i
  for ((i = 0; i < 9; i++)); do
    fresh "$n"
    tool+=("$(cd "$work/in" && seconds "$qrngen" -q ./*.obj)")
    rm -rf "$work/copy"
    if ((n == 1)); then
      copy+=("$(seconds dd if="$example" of="$work/copy" conv=fsync status=none)")
    else
      copy+=("$(seconds sh -c "cp -r '$work/in' '$work/copy' && sync -f '$work/copy'")")
    fi
  done
  local t c
  t=$(printf '%s\n' "${tool[@]}" | median)
  c=$(printf '%s\n' "${copy[@]}" | median)
  printf '  %d file(s), both outputs on: qrngen %.1f ms, durable copy %.1f ms\n' "$n" \
    "$(awk -v t="$t" 'BEGIN {print t * 1000}')" "$(awk -v c="$c" 'BEGIN {print c * 1000}')" >&2
  awk -v t="$t" -v c="$c" 'BEGIN {print t / c}'
}

echo "durability (load $(cut -d' ' -f1-3 /proc/loadavg)):"
target "example: flushes in sequence (50 ms each)" "$(flushes 1 50000)" 3
target "example: qrngen / durable copy" "$(againstCopy 1)" 1.3
target "100 examples, one call: flushes in sequence" "$(flushes 100 20000)" 10
target "1000 examples, one call: x (cp -r + sync -f)" "$(againstCopy 1000)" 6
