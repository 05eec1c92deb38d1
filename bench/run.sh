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
# times qrndump's listing of the largest clean file, as text and as JSON, and
# shows every target beside its figure.
#
#   bench/run.sh                 5 runs of each big file, 500 of the example
#   RUNS=9 SMALL=1000 bench/run.sh
#   SIZES="100000" bench/run.sh  other sizes (the outputs are then not checked)
#   QRNGEN=/other/qrngen bench/run.sh   another build of the tool, to compare;
#                                the settings file is copied beside it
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
build=$root/build/bench
work=$build/bench

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target qrngen qrndump make_bench_object bench_time >/dev/null
tool=${QRNGEN:-$build/qrngen}
# The settings file beside the binary turns both outputs on.
cp examples/qrngen.ini "$(dirname "$tool")/qrngen.ini"
mkdir -p "$work/in" "$work/run"

timer=$build/bench/bench_time

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each file, interleaved with the floor's"
printf '%-16s %11s %9s %8s %9s %7s %8s %9s %8s %7s\n' file words "median s" ns/word \
  "peak MiB" B/word "cp s" "cp+sync s" "floor s" xfloor

declare -A seconds rssPerWord floor
for variant in clean errors; do
  for words in $sizes; do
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

    runTime=$(cut -d' ' -f1 "$work/tool.txt" | median)
    rss=$(cut -d' ' -f2 "$work/tool.txt" | sort -n | tail -1)
    cpTime=$(cut -d' ' -f1 "$work/cp.txt" | median)
    syncTime=$(cut -d' ' -f1 "$work/sync.txt" | median)
    seconds[$name]=$runTime
    rssPerWord[$name]=$(awk -v r="$rss" -v w="$words" 'BEGIN {print r * 1024 / w}')
    floor[$name]=$(awk -v c="$cpTime" -v s="$syncTime" 'BEGIN {print c + s}')
    awk -v n="$name" -v w="$words" -v t="$runTime" -v r="$rss" -v c="$cpTime" -v s="$syncTime" \
      'BEGIN {printf "%-16s %11d %9.3f %8.1f %9.1f %7.1f %8.3f %9.3f %8.3f %7.1f\n",
              n, w, t, t * 1e9 / w, r / 1024, r * 1024 / w, c, s, c + s, t / (c + s)}'
  done
done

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
big=10000000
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

status=0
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
exit $status
