#!/usr/bin/env bash
# The hostile shapes: builds the optimised binaries, writes object files of
# each shape that make_hostile_object knows (n repeats of something a real
# script has few of) at n = 10 000, 100 000 and 1 000 000, runs qrngen with
# both outputs on over each and qrndump in each of its modes (the listing as
# text and as JSON, the tables as text and as JSON, to /dev/null), and prints
# the median wall time and peak memory with the growth of the time from one
# size to the next. Ten times the input may take at most 15 times as long: a
# step whose cost grows faster than the file shows here as a growth far above
# that, and the exit status is then 1. The JSON forms are written as they go:
# their peak memory may be at most twice that of the same text (the column
# "of text"), or the exit status is 1 too.
#
#   bench/hostile.sh                    3 runs of each
#   RUNS=5 bench/hostile.sh             more runs
#   SHAPES="branches objects" bench/hostile.sh   some shapes only
#   SIZES="10000 100000" bench/hostile.sh        other sizes
#   MODES="qrngen json" bench/hostile.sh         some tools or modes only
#   QRNGEN=/other/qrngen QRNDUMP=/other/qrndump bench/hostile.sh
#                                       other builds of the tools
#   TIMEOUT=600 bench/hostile.sh        seconds a run may take (300); a shape
#                                       whose run takes longer stops there
#
# Every run of qrngen works on a fresh copy of the file, since qrngen patches
# it in place.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
sizes=${SIZES:-"10000 100000 1000000"}
shapes=${SHAPES:-"repeated-ids wide-then-small one-entry one-entry-logged branches objects shared-name long-shared-name"}
modes=${MODES:-"qrngen text json tables tables-json"}
limit=${TIMEOUT:-300}
build=$root/build/bench
work=$build/bench/hostile

cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench --target qrngen qrndump make_hostile_object bench_time >/dev/null
mkdir -p "$work/in" "$work/run" "$work/bin"
# The build runs from a folder of its own, with the settings file beside it
# that turns both outputs on.
tool=$work/bin/qrngen
cp "${QRNGEN:-$build/qrngen}" "$tool"
cp examples/qrngen.ini "$work/bin/qrngen.ini"
dump=${QRNDUMP:-$build/qrndump}

timer=$build/bench/bench_time

# median of the numbers on standard input
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One run of mode on the object file src, its figures appended to
# $work/tool.txt; fails when the run fails or takes too long.
run() {
  local mode=$1 src=$2
  case $mode in
    qrngen)
      cp "$src" "$work/run/x.obj"
      rm -f "$work/run/x.pch" "$work/run/x.err"
      "$timer" timeout "$limit" "$tool" "$work/run/x.obj" ;;
    text) "$timer" timeout "$limit" "$dump" "$src" ;;
    json) "$timer" timeout "$limit" "$dump" --json "$src" ;;
    tables) "$timer" timeout "$limit" "$dump" --tables "$src" ;;
    tables-json) "$timer" timeout "$limit" "$dump" --tables --json "$src" ;;
  esac >>"$work/tool.txt"
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs of each"
printf '%-17s %-11s %9s %10s %9s %9s %7s %7s\n' shape mode n bytes "median s" "peak MiB" growth \
  "of text"

status=0
declare -A peak  # by shape, mode and n: the peak memory in KiB
for shape in $shapes; do
  for mode in $modes; do
    # Every procedure and variable of shared-name names one name of n bytes:
    # a listing that shows each one's name is n * n bytes by construction, so
    # only qrngen, which writes nothing per name, is held to the bound there
    # (long-shared-name holds the listings to it, with a name of fixed size).
    [ "$shape" = shared-name ] && [ "$mode" != qrngen ] && continue
    previous=
    for n in $sizes; do
      src=$work/in/$shape-$n.obj
      [ -f "$src" ] || "$build/bench/make_hostile_object" "$shape" "$n" "$src" >/dev/null
      : >"$work/tool.txt"
      finished=yes
      for ((i = 0; i < runs; i++)); do
        if ! run "$mode" "$src"; then
          finished=
          break
        fi
      done
      if [ -z "$finished" ]; then
        printf '%-17s %-11s %9d %10d  not done in %s s\n' "$shape" "$mode" "$n" \
          "$(stat -c %s "$src")" "$limit"
        status=1
        break
      fi
      seconds=$(cut -d' ' -f1 "$work/tool.txt" | median)
      rss=$(cut -d' ' -f2 "$work/tool.txt" | sort -n | tail -1)
      peak[$shape $mode $n]=$rss
      growth=$(awk -v t="$seconds" -v p="$previous" 'BEGIN {if (p != "") printf "%.1f", t / p}')
      verdict=
      if [ -n "$growth" ] && awk -v g="$growth" 'BEGIN {exit !(g > 15)}'; then
        verdict="  time grows more than 15 times"
        status=1
      fi
      # The JSON forms against the same text.
      ofText=
      text=${mode%-json}
      [ "$text" = json ] && text=text
      if [ "$text" != "$mode" ] && [ -n "${peak[$shape $text $n]:-}" ]; then
        ofText=$(awk -v j="$rss" -v t="${peak[$shape $text $n]}" 'BEGIN {printf "%.2f", j / t}')
        if awk -v r="$ofText" 'BEGIN {exit !(r > 2)}'; then
          verdict="$verdict  memory more than twice the text's"
          status=1
        fi
      fi
      printf '%-17s %-11s %9d %10d %9.3f %9.1f %7s %7s%s\n' "$shape" "$mode" "$n" \
        "$(stat -c %s "$src")" "$seconds" "$(awk -v r="$rss" 'BEGIN {print r / 1024}')" \
        "$growth" "$ofText" "$verdict"
      previous=$seconds
    done
  done
done
rm -f "$work/run/x.obj" "$work/run/x.pch" "$work/run/x.err"
exit $status
