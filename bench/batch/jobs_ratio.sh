#!/bin/sh
# Wall time of --jobs 2 against --jobs 1 over a set of corpus workbooks, in pairs run one
# after the other, and the median of the pairs' ratios. Each run must succeed and write the
# same files as the other, or the figure means nothing.
# Usage: bench/batch/jobs_ratio.sh [path/to/tabulo] [corpus folder] [pairs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tabulo=${1:-$here/../../build/app/tabulo}
corpus=${2:-$here/../../../shared/corpus}
pairs=${3:-3}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
set -- "$corpus/45538_classic_Header.xls" "$corpus/46535.xlsx" "$corpus/57181.xlsm" "$corpus/Book1.xlsx" \
       "$corpus/FillWithoutColor.xlsx" "$corpus/WithChartSheet.xlsx" "$corpus/number_format.xlsm" \
       "$corpus/apachepoi_15556.xls.xlsb" "$corpus/Formate.xls" "$corpus/issue.2908.xlsx"
seconds() {
    jobs=$1
    shift
    rm -rf "$out/$jobs"
    start=$(date +%s.%N)
    "$tabulo" --to png --output "$out/$jobs" --jobs "$jobs" "$@" >"$out/status-$jobs" 2>/dev/null
    end=$(date +%s.%N)
    grep -qx 'Successed!' "$out/status-$jobs" || { echo "jobs $jobs did not write everything" >&2; exit 1; }
    echo "$end - $start" | bc
}
ratios=""
i=0
while [ "$i" -lt "$pairs" ]; do
    one=$(seconds 1 "$@")
    two=$(seconds 2 "$@")
    [ "$(ls "$out/1")" = "$(ls "$out/2")" ] || { echo "the two runs wrote different files" >&2; exit 1; }
    ratio=$(echo "scale=3; $two / $one" | bc)
    echo "pair $((i + 1)): jobs 1 ${one} s, jobs 2 ${two} s, ratio ${ratio}"
    ratios="$ratios $ratio"
    i=$((i + 1))
done
echo "files per run: $(ls "$out/1" | wc -l)"
echo "median ratio (jobs 2 / jobs 1): $(echo $ratios | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
