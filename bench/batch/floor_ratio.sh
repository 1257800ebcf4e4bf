#!/bin/sh
# Wall time of the command line with one office over the whole corpus against its floor:
# the same office opening every workbook and copying every worksheet through the same
# server code, with no picture drawn or written (bench_convert's BM_CorpusServerOnly).
# Pairs run one after the other; the median of the pairs' ratios is the figure. Both must
# succeed and agree on the number of worksheets, or the figure means nothing.
# Usage: bench/batch/floor_ratio.sh [path/to/tabulo] [path/to/bench_convert] [corpus folder] [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tabulo=${1:-$here/../../build/app/tabulo}
bench=${2:-$here/../../build-bench/bench/convert/bench_convert}
corpus=${3:-$here/../../../shared/corpus}
pairs=${4:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
    rm -rf "$out/pictures"
    start=$(date +%s.%N)
    "$tabulo" --to png --jobs 1 --output "$out/pictures" "$corpus" >"$out/status" 2>/dev/null
    end=$(date +%s.%N)
    grep -qx 'Successed!' "$out/status" || { echo "the run did not write everything" >&2; exit 1; }
    echo "$end - $start" | bc
}
floor() {
    start=$(date +%s.%N)
    "$bench" --benchmark_filter=BM_CorpusServerOnly >"$out/floor" 2>&1
    end=$(date +%s.%N)
    grep -q 'failures=0 ' "$out/floor" || { echo "the floor failed" >&2; cat "$out/floor" >&2; exit 1; }
    echo "$end - $start" | bc
}
run >/dev/null
floor >/dev/null
sheets=$(sed -n 's/.*sheets=\([0-9]*\).*/\1/p' "$out/floor")
pictures=$(ls "$out/pictures" | wc -l)
[ "$sheets" = "$pictures" ] || { echo "the floor copied $sheets worksheets, the run wrote $pictures pictures" >&2; exit 1; }
ratios=""
i=0
while [ "$i" -lt "$pairs" ]; do
    a=$(run)
    b=$(floor)
    ratio=$(echo "scale=3; $a / $b" | bc)
    echo "pair $((i + 1)): run ${a} s, floor ${b} s, ratio ${ratio}"
    ratios="$ratios $ratio"
    i=$((i + 1))
done
echo "worksheets: $sheets"
echo "median ratio (run / floor): $(echo $ratios | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
