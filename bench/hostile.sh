#!/usr/bin/env bash
# The hostile shapes: builds the optimised binary, writes object files of
# each shape that make_hostile_object knows (n repeats of something a real
# script has few of) at n = 10 000, 100 000 and 1 000 000, runs qrngen with
# both outputs on over each, and prints the median wall time and peak memory
# with the growth of the time from one size to the next. Ten times the input
# may take at most 15 times as long: a step whose cost grows faster than the
# file shows here as a growth far above that, and the exit status is then 1.
#
#   bench/hostile.sh                    3 runs of each
#   RUNS=5 bench/hostile.sh             more runs
#   SHAPES="branches objects" bench/hostile.sh   some shapes only
#   SIZES="10000 100000" bench/hostile.sh        other sizes
#   QRNGEN=/other/qrngen bench/hostile.sh        another build of the tool
#   TIMEOUT=600 bench/hostile.sh        seconds a run may take (300); a shape
#                                       whose run takes longer stops there
#
# Every run works on a fresh copy of the file, since qrngen patches it in
# place.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
sizes=${SIZES:-"10000 100000 1000000"}
shapes=${SHAPES:-"repeated-ids wide-then-small one-entry one-entry-logged branches objects shared-name"}
limit=${TIMEOUT:-300}
build=$root/build/bench
work=$build/bench/hostile

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target qrngen make_hostile_object bench_time >/dev/null
mkdir -p "$work/in" "$work/run" "$work/bin"
# The build runs from a folder of its own, with the settings file beside it
# that turns both outputs on.
tool=$work/bin/qrngen
cp "${QRNGEN:-$build/qrngen}" "$tool"
cp examples/qrngen.ini "$work/bin/qrngen.ini"

timer=$build/bench/bench_time

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each"
printf '%-17s %9s %10s %9s %9s %7s\n' shape n bytes "median s" "peak MiB" growth

status=0
for shape in $shapes; do
  previous=
  for n in $sizes; do
    src=$work/in/$shape-$n.obj
    [ -f "$src" ] || "$build/bench/make_hostile_object" "$shape" "$n" "$src" >/dev/null
    : >"$work/tool.txt"
    finished=yes
    for ((i = 0; i < runs; i++)); do
      cp "$src" "$work/run/x.obj"
      rm -f "$work/run/x.pch" "$work/run/x.err"
      if ! "$timer" timeout "$limit" "$tool" "$work/run/x.obj" >>"$work/tool.txt"; then
        finished=
        break
      fi
    done
    if [ -z "$finished" ]; then
      printf '%-17s %9d %10d  not done in %s s\n' "$shape" "$n" "$(stat -c %s "$src")" "$limit"
      status=1
      break
    fi
    seconds=$(cut -d' ' -f1 "$work/tool.txt" | median)
    rss=$(cut -d' ' -f2 "$work/tool.txt" | sort -n | tail -1)
    growth=$(awk -v t="$seconds" -v p="$previous" 'BEGIN {if (p != "") printf "%.1f", t / p}')
    verdict=
    if [ -n "$growth" ] && awk -v g="$growth" 'BEGIN {exit !(g > 15)}'; then
      verdict="  more than 15"
      status=1
    fi
    printf '%-17s %9d %10d %9.3f %9.1f %7s%s\n' "$shape" "$n" "$(stat -c %s "$src")" "$seconds" \
      "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" "$growth" "$verdict"
    previous=$seconds
  done
done
rm -f "$work/run/x.obj" "$work/run/x.pch" "$work/run/x.err"
exit $status
