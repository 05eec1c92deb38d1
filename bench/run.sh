#!/usr/bin/env bash
# The benchmark: builds the optimised binary, writes synthetic object files
# of 100 000, 1 000 000 and 10 000 000 code words (each clean, and with errors
# on about one instruction in ten), runs qrngen with both outputs on over each
# of them several times, and prints per file the median wall time, the time
# per code word, the peak resident memory and the ratio to a floor measured in
# the same runs: what any tool that reads the file, writes a map of its size
# and replaces the file safely must pay, that is copying the file (cp) and
# copying it again and making that copy durable (dd with conv=fsync). It then
# times runs on the bundled example against cp of it, many of each in turn,
# times qrndump's listing of the largest clean file, as text and as JSON,
# times one call over six copies of a 4 000 000-word errors file with -j 2
# against -j 1 (JOBS words; both must leave the same bytes), shows every
# target beside its figure, and at last what durable outputs cost
# (bench/durability.sh).
#
#   bench/run.sh                 5 runs of each big file, 500 of the example
#   RUNS=9 SMALL=1000 bench/run.sh
#   SIZES="100000" bench/run.sh  other sizes (the outputs are then not checked)
#   QRNGEN=/other/qrngen bench/run.sh   another build of the tool, to compare;
#                                the settings file is copied beside it
#   BASELINE=/old/tree bench/run.sh     also times, in ROUNDS (15) rounds that
#                                alternate the two, the trace and the whole
#                                run (outputs on, and off) of an older tree's
#                                release build
#                                (/old/tree/build/release) against this one's
#
# Beside each file's run it prints the trace's processor time per record
# (trace_time: the same passes in a benchmark-only program, since the tool
# carries no timer), and for the clean 10 000 000-word file that of the
# minimal tracer (min_trace), the floor of the trace. The "tables" file
# (TABLES words, 2 700 000) is shaped for the model's tables: many small
# procedures, objects, variables and names; its peak memory has a target too.
#
# Every run works on a fresh copy of the file, since qrngen patches it in
# place. The outputs of the last run (.obj, .pch, .err) are checked against
# bench/outputs.sha256, taken from the unoptimised tool, so a change that makes
# the tool faster but writes one byte differently shows here.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-5}
small=${SMALL:-500}
sizes=${SIZES:-"100000 1000000 10000000"}
tablesWords=${TABLES:-2700000}
rounds=${ROUNDS:-15}
build=$root/build/bench
work=$build/bench

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target qrngen qrndump make_bench_object bench_time trace_time \
  min_trace >/dev/null
tool=${QRNGEN:-$build/qrngen}
# The settings file beside the binary, under the binary's own name, turns
# both outputs on.
toolName=$(basename "$tool")
cp examples/qrngen.ini "$(dirname "$tool")/${toolName%.*}.ini"
mkdir -p "$work/in" "$work/run"

timer=$build/bench/bench_time

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each file, interleaved with the floor's"
printf '%-16s %11s %9s %8s %9s %7s %8s %9s %8s %7s %11s\n' file words "median s" ns/word \
  "peak MiB" B/word "cp s" "cp+sync s" "floor s" xfloor "trace ns/rec"

declare -A seconds rssPerWord floor
files=()
for variant in clean errors; do
  for words in $sizes; do files+=("$variant $words"); done
done
files+=("tables $tablesWords")
for file in "${files[@]}"; do
  read -r variant words <<<"$file"
  {
    name=$variant-$words
    src=$work/in/$name.obj
    [ -f "$src" ] || "$build/bench/make_bench_object" "$words" "$variant" "$src" >/dev/null

    : >"$work/tool.txt"
    : >"$work/cp.txt"
    : >"$work/sync.txt"
    for ((i = 0; i < runs; i++)); do
      cp "$src" "$work/run/$name.obj"
      rm -f "$work/run/$name.pch" "$work/run/$name.err"
      "$timer" "$tool" "$work/run/$name.obj" >>"$work/tool.txt"
      rm -f "$work/run/copy1.bin" "$work/run/copy2.bin"
      "$timer" cp "$src" "$work/run/copy1.bin" >>"$work/cp.txt"
      "$timer" dd if="$src" of="$work/run/copy2.bin" bs=1M conv=fsync status=none >>"$work/sync.txt"
    done
    rm -f "$work/run/copy1.bin" "$work/run/copy2.bin"
    # The trace alone: processor seconds and records, one line per round.
    "$build/bench/trace_time" "$src" "$runs" >"$work/trace.txt"

    runTime=$(cut -d' ' -f1 "$work/tool.txt" | median)
    rss=$(cut -d' ' -f2 "$work/tool.txt" | sort -n | tail -1)
    cpTime=$(cut -d' ' -f1 "$work/cp.txt" | median)
    syncTime=$(cut -d' ' -f1 "$work/sync.txt" | median)
    seconds[$name]=$runTime
    rssPerWord[$name]=$(awk -v r="$rss" -v w="$words" 'BEGIN {print r * 1024 / w}')
    floor[$name]=$(awk -v c="$cpTime" -v s="$syncTime" 'BEGIN {print c + s}')
    traceTime=$(cut -d' ' -f1 "$work/trace.txt" | median)
    records=$(head -1 "$work/trace.txt" | cut -d' ' -f2)
    awk -v n="$name" -v w="$words" -v t="$runTime" -v r="$rss" -v c="$cpTime" -v s="$syncTime" \
      -v tr="$traceTime" -v rec="$records" \
      'BEGIN {printf "%-16s %11d %9.3f %8.1f %9.1f %7.1f %8.3f %9.3f %8.3f %7.1f %11.1f\n",
              n, w, t, t * 1e9 / w, r / 1024, r * 1024 / w, c, s, c + s, t / (c + s),
              tr * 1e9 / rec}'
  }
done

# The floor of the trace: the minimal tracer on the clean 10 000 000-word
# file, checked against the stack map the tool wrote for it.
big=10000000
if [ -f "$work/run/clean-$big.pch" ]; then
  "$build/bench/min_trace" "$work/in/clean-$big.obj" "$runs" "$work/run/clean-$big.pch" \
    >"$work/min.txt"
  printf 'minimal tracer on clean-%d: %.1f ns per record (median of %d)\n' "$big" \
    "$(cut -d' ' -f1 "$work/min.txt" | median | awk -v r="$(head -1 "$work/min.txt" | cut -d' ' -f2)" \
      '{print $1 * 1e9 / r}')" "$runs"
fi

# The bundled example, patched in place, against cp of it: one process at a
# time, the two in turn, so that both see the machine in the same state.
example=$work/run/story.obj
cp examples/story.obj "$example"
rm -f "$work/run/story.pch" "$work/run/story.err"
: >"$work/small-tool.txt"
: >"$work/small-cp.txt"
for ((i = 0; i < small; i++)); do
  "$timer" "$tool" "$example" >>"$work/small-tool.txt"
  "$timer" cp examples/story.obj "$work/run/story-copy.obj" >>"$work/small-cp.txt"
done
rm -f "$work/run/story-copy.obj"
smallTool=$(cut -d' ' -f1 "$work/small-tool.txt" | median)
smallCp=$(cut -d' ' -f1 "$work/small-cp.txt" | median)
printf 'example, %d runs of each in turn: qrngen %.2f ms, cp %.2f ms (median per process)\n' \
  "$small" "$(awk -v t="$smallTool" 'BEGIN {print t * 1000}')" \
  "$(awk -v t="$smallCp" 'BEGIN {print t * 1000}')"

# qrndump's listing of the largest clean file, as text and as JSON
# (bench_time sends it to /dev/null), against qrngen's own run on it.
dumpTime=
jsonTime=
if [ -f "$work/in/clean-$big.obj" ]; then
  : >"$work/dump.txt"
  : >"$work/json.txt"
  for ((i = 0; i < runs; i++)); do
    "$timer" "$build/qrndump" "$work/in/clean-$big.obj" >>"$work/dump.txt"
    "$timer" "$build/qrndump" --json "$work/in/clean-$big.obj" >>"$work/json.txt"
  done
  dumpTime=$(cut -d' ' -f1 "$work/dump.txt" | median)
  jsonTime=$(cut -d' ' -f1 "$work/json.txt" | median)
  printf 'qrndump listing of clean-%d to /dev/null: %.3f s, as JSON %.3f s (medians of %d)\n' \
    "$big" "$dumpTime" "$jsonTime" "$runs"
fi

# Several files in one call: six copies of a 4 000 000-word errors file (JOBS
# words), two at once (-j 2) against one after another (-j 1), in rounds that
# alternate the two, each on fresh copies; both leave the same bytes.
jobsTime=
if "$tool" --help | grep -q -- --jobs; then
  jobsWords=${JOBS:-4000000}
  jobsSrc=$work/in/errors-$jobsWords.obj
  [ -f "$jobsSrc" ] || "$build/bench/make_bench_object" "$jobsWords" errors "$jobsSrc" >/dev/null
  : >"$work/jobs.txt"
  for ((i = 0; i < runs; i++)); do
    for j in 1 2; do
      rm -rf "$work/jobs/$j"
      mkdir -p "$work/jobs/$j"
      for k in 1 2 3 4 5 6; do cp "$jobsSrc" "$work/jobs/$j/e$k.obj"; done
      echo "$j $("$timer" "$tool" -j $j "$work/jobs/$j"/e?.obj | cut -d' ' -f1)" >>"$work/jobs.txt"
    done
  done
  jobs1=$(awk '$1 == 1 {print $2}' "$work/jobs.txt" | median)
  jobsTime=$(awk '$1 == 2 {print $2}' "$work/jobs.txt" | median)
  printf 'six errors-%d files in one call, %d rounds: -j 1 %.3f s, -j 2 %.3f s (medians; load %s)\n' \
    "$jobsWords" "$runs" "$jobs1" "$jobsTime" "$(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "$(cd "$work/jobs/1" && sha256sum e*)" != "$(cd "$work/jobs/2" && sha256sum e*)" ]; then
    echo "outputs: -j 2 wrote other bytes than -j 1"
    jobsFailed=1
  fi
fi

# Every target beside its figure.
verdict() { awk -v v="$1" -v m="$2" 'BEGIN {print (v <= m ? "met" : "NOT MET")}'; }
target() { printf '  %-44s %8.2f   at most %-5s %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
small1=1000000
echo "targets:"
if [ -n "${seconds[clean-$big]:-}" ]; then
  target "clean 10M words, x floor" \
    "$(awk -v t="${seconds[clean-$big]}" -v f="${floor[clean-$big]}" 'BEGIN {print t / f}')" 4
  target "peak memory, bytes per code word (clean 10M)" "${rssPerWord[clean-$big]}" 8
fi
target "peak memory, bytes per code word (tables)" "${rssPerWord[tables-$tablesWords]}" 8
if [ -n "${seconds[clean-$big]:-}" ] && [ -n "${seconds[errors-$big]:-}" ]; then
  target "errors / clean at 10M words" \
    "$(awk -v e="${seconds[errors-$big]}" -v c="${seconds[clean-$big]}" 'BEGIN {print e / c}')" 1.5
fi
target "example: qrngen / cp" "$(awk -v t="$smallTool" -v c="$smallCp" 'BEGIN {print t / c}')" 1
if [ -n "$dumpTime" ] && [ -n "${seconds[clean-$big]:-}" ]; then
  target "qrndump listing / qrngen run (clean 10M)" \
    "$(awk -v d="$dumpTime" -v t="${seconds[clean-$big]}" 'BEGIN {print d / t}')" 4
  target "qrndump JSON / text listing (clean 10M)" \
    "$(awk -v j="$jsonTime" -v d="$dumpTime" 'BEGIN {print j / d}')" 2
fi
if [ -n "${seconds[clean-$big]:-}" ] && [ -n "${seconds[clean-$small1]:-}" ]; then
  target "10M / 1M words (clean)" \
    "$(awk -v b="${seconds[clean-$big]}" -v s="${seconds[clean-$small1]}" 'BEGIN {print b / s}')" 11
fi
if [ -n "$jobsTime" ]; then
  target "six files, -j 2 / -j 1 wall time" \
    "$(awk -v a="$jobsTime" -v b="$jobs1" 'BEGIN {print a / b}')" 0.65
fi

# Against an older tree: its release build's trace (trace_time built from
# that tree's own source, which speaks its interfaces, against its library and
# headers) and whole run, with
# both outputs on and with every output off, in rounds that alternate old and
# new, on the 10 000 000-word files.
if [ -n "${BASELINE:-}" ] && [ -f "$work/in/clean-$big.obj" ] && [ -f "$work/in/errors-$big.obj" ]; then
  oldTrace=$work/trace_time.old
  c++ -O3 -DNDEBUG -std=c++20 -I"$BASELINE/src" -I"$BASELINE/build/release/generated" \
    "$BASELINE/bench/trace_time.cc" "$BASELINE/build/release/libqrngen_lib.a" -o "$oldTrace"
  oldTool=$work/old/qrngen
  mkdir -p "$work/old"
  cp "$BASELINE/build/release/qrngen" "$oldTool"
  cp examples/qrngen.ini "$work/old/qrngen.ini"
  # Both builds again, each alone in a folder with no settings file: every
  # output off, as the figures this comparison began with were taken.
  mkdir -p "$work/off/old" "$work/off/new"
  cp "$BASELINE/build/release/qrngen" "$work/off/old/qrngen"
  cp "$tool" "$work/off/new/qrngen"
  echo "against $BASELINE, $rounds rounds alternating old and new, median (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  for variant in clean errors; do
    name=$variant-$big
    : >"$work/vs.txt"
    for ((i = 0; i < rounds; i++)); do
      for side in old new; do
        if [ $side = old ]; then t=$oldTrace q=$oldTool; else t=$build/bench/trace_time q=$tool; fi
        trace=$("$t" "$work/in/$name.obj" 1 | cut -d' ' -f1)
        cp "$work/in/$name.obj" "$work/run/$name.obj"
        rm -f "$work/run/$name.pch" "$work/run/$name.err"
        run=$("$timer" "$q" "$work/run/$name.obj" | cut -d' ' -f1)
        cp "$work/in/$name.obj" "$work/off/$name.obj"
        rm -f "$work/off/$name.err"
        off=$("$timer" "$work/off/$side/qrngen" "$work/off/$name.obj" | cut -d' ' -f1)
        echo "$side $trace $run $off" >>"$work/vs.txt"
      done
    done
    for col in 2 3 4; do
      o=$(awk -v c=$col '$1 == "old" {print $c}' "$work/vs.txt" | median)
      n=$(awk -v c=$col '$1 == "new" {print $c}' "$work/vs.txt" | median)
      what=$(case $col in 2) echo "trace" ;; 3) echo "whole run" ;; 4) echo "whole run, outputs off" ;; esac)
      bound=$([ $col = 2 ] && echo 0.75 || echo 0.82)
      printf '  %-16s %-22s old %.3f s  new %.3f s\n' "$name" "$what" "$o" "$n"
      target "$what, new / old ($name)" "$(awk -v o="$o" -v n="$n" 'BEGIN {print n / o}')" "$bound"
    done
  done
fi

status=${jobsFailed:-0}
# A clean file logs nothing, so its run leaves no error log.
if compgen -G "$work/run/clean-*.err" >/dev/null; then
  echo "outputs: a clean file was logged to ($(cd "$work/run" && echo clean-*.err))"
  status=1
fi
# The outputs of the last run of each file, against those of the unoptimised
# tool.
if [ "$sizes" = "100000 1000000 10000000" ]; then
  if (cd "$work/run" && sha256sum --quiet -c "$root/bench/outputs.sha256"); then
    echo "outputs: byte for byte as recorded in bench/outputs.sha256"
  else
    echo "outputs: DIFFERENT from bench/outputs.sha256"
    status=1
  fi
fi
# The flushes a run waits for, and small files against a durable copy.
bench/durability.sh "$tool"
exit $status
