#!/usr/bin/env bash
# The benchmark: builds the optimised binary, writes synthetic object files
# of 100 000, 1 000 000 and 10 000 000 code words (each clean, and with errors
# on about one instruction in ten), runs qrngen with both outputs on over each
# of them several times, and prints per file the median wall time, the time
# per code word, the peak resident memory and the ratio to a floor measured in
# the same run: the median time of copying the same file (cp) plus that of
# writing a file of the same size.
#
#   bench/run.sh                 5 runs of each
#   RUNS=9 bench/run.sh          more runs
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
sizes=${SIZES:-"100000 1000000 10000000"}
build=$root/build/release
work=$build/bench

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target qrngen make_bench_object bench_time write_lines >/dev/null
tool=${QRNGEN:-$build/qrngen}
# The settings file beside the binary turns both outputs on.
cp examples/qrngen.ini "$(dirname "$tool")/qrngen.ini"
mkdir -p "$work/in" "$work/run"

timer=$build/bench/bench_time

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each"
printf '%-16s %11s %9s %8s %9s %7s %8s %8s %8s %7s\n' file words "median s" ns/word \
  "peak MiB" B/word "cp s" "write s" "floor s" xfloor

declare -A seconds
status=0
for variant in clean errors; do
  for words in $sizes; do
    name=$variant-$words
    src=$work/in/$name.obj
    [ -f "$src" ] || "$build/bench/make_bench_object" "$words" "$variant" "$src" >/dev/null
    bytes=$(stat -c %s "$src")

    : >"$work/tool.txt"
    for ((i = 0; i < runs; i++)); do
      cp "$src" "$work/run/$name.obj"
      rm -f "$work/run/$name.pch" "$work/run/$name.err"
      "$timer" "$tool" "$work/run/$name.obj" >>"$work/tool.txt"
    done
    : >"$work/cp.txt"
    : >"$work/write.txt"
    for ((i = 0; i < runs; i++)); do
      rm -f "$work/run/copy.bin" "$work/run/zeros.bin"
      "$timer" cp "$src" "$work/run/copy.bin" >>"$work/cp.txt"
      "$timer" dd if=/dev/zero of="$work/run/zeros.bin" bs=1M count="$bytes" iflag=count_bytes \
        status=none >>"$work/write.txt"
    done
    rm -f "$work/run/copy.bin" "$work/run/zeros.bin"

    runTime=$(cut -d' ' -f1 "$work/tool.txt" | median)
    rss=$(cut -d' ' -f2 "$work/tool.txt" | sort -n | tail -1)
    cpTime=$(cut -d' ' -f1 "$work/cp.txt" | median)
    writeTime=$(cut -d' ' -f1 "$work/write.txt" | median)
    seconds[$name]=$runTime
    awk -v n="$name" -v w="$words" -v t="$runTime" -v r="$rss" -v c="$cpTime" -v wr="$writeTime" \
      'BEGIN {printf "%-16s %11d %9.3f %8.1f %9.1f %7.1f %8.3f %8.3f %8.3f %7.1f\n",
              n, w, t, t * 1e9 / w, r / 1024, r * 1024 / w, c, wr, c + wr, t / (c + wr)}'
  done
done

big=10000000
small=1000000
if [ -n "${seconds[clean-$big]:-}" ] && [ -n "${seconds[clean-$small]:-}" ]; then
  # The least that the error log of the errors file can cost: its lines
  # written again, appending, one write each, as the tool must write them.
  : >"$work/log.txt"
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/run/lines.err"
    "$timer" "$build/bench/write_lines" "$work/run/errors-$big.err" "$work/run/lines.err" \
      >>"$work/log.txt"
  done
  rm -f "$work/run/lines.err"
  logTime=$(cut -d' ' -f1 "$work/log.txt" | median)
  awk -v b="${seconds[clean-$big]}" -v s="${seconds[clean-$small]}" -v e="${seconds[errors-$big]}" \
    -v l="$logTime" -v n="$(wc -l <"$work/run/errors-$big.err")" \
    'BEGIN {printf "10M / 1M words: %.1f (linear: at most 11)\n", b / s
            printf "errors / clean at 10M words: %.2f (at most 3)\n", e / b
            printf "errors - clean at 10M words: %.3f s; its %d log lines written alone: %.3f s\n",
                   e - b, n, l}'
fi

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
