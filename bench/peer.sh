#!/usr/bin/env bash
# qrngen against the closest job among widely used tools: WebAssembly
# validation, which checks the operand stack of every instruction of every
# function. On the same number of instructions, it times qrngen's whole run
# on a clean bench file with both outputs off (a process, as a build runs
# it) against V8's WebAssembly.validate in node on one thread (--single-
# threaded), timed inside the process so that node's start-up and the file's
# read are left out. Prints both medians and their ratio beside the target
# (qrngen at most V8's time).
#
#   bench/peer.sh                 a 15 700 000-word file, 9 runs of each
#   WORDS=1000000 RUNS=5 bench/peer.sh
#
# Needs node (the Debian package nodejs).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
words=${WORDS:-15700000}
runs=${RUNS:-9}
build=$root/build/bench
work=$build/bench/peer

cd "$root"
command -v node >/dev/null || { echo "peer.sh: node not found (apt-get install nodejs)" >&2; exit 2; }
cmake --preset bench >/dev/null
cmake --build --preset bench --target qrngen make_bench_object make_wasm_peer bench_time \
  trace_time >/dev/null
mkdir -p "$work"
obj=$work/clean-$words.obj
[ -f "$obj" ] || "$build/bench/make_bench_object" "$words" clean "$obj" >/dev/null
# The records the trace goes through: instructions, case entries, switch ends.
records=$("$build/bench/trace_time" "$obj" | cut -d' ' -f2)
wasm=$work/peer-$records.wasm
[ -f "$wasm" ] || "$build/bench/make_wasm_peer" "$records" "$wasm" >/dev/null

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

: >"$work/tool.txt"
for ((i = 0; i < runs; i++)); do
  "$build/bench/bench_time" "$build/qrngen" --no-settings "$obj" >>"$work/tool.txt"
done
tool=$(cut -d' ' -f1 "$work/tool.txt" | median)

v8=$(node --single-threaded -e '
  const bytes = require("fs").readFileSync(process.argv[1]);
  const times = [];
  for (let i = 0; i < Number(process.argv[2]); i++) {
    const start = process.hrtime.bigint();
    if (!WebAssembly.validate(bytes)) { console.error("peer module not valid"); process.exit(1); }
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((a, b) => a - b);
  console.log(times[(times.length - 1) >> 1]);' "$wasm" "$runs")

echo "$records instructions; qrngen (whole run, outputs off) ${tool} s, V8 WebAssembly.validate ${v8} s"
awk -v t="$tool" -v v="$v8" 'BEGIN {
  r = t / v
  printf "  %-46s %6.2f   at most 1     %s\n", "qrngen / V8 validate", r, r <= 1 ? "met" : "NOT MET"
}'
