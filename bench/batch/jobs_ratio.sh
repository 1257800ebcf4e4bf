#!/bin/sh
# Wall time of --jobs 2 against --jobs 1 over a set of corpus workbooks, and their ratio.
# Usage: bench/batch/jobs_ratio.sh [path/to/tabulo] [corpus folder]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tabulo=${1:-$here/../../build/app/tabulo}
corpus=${2:-$here/../../../shared/corpus}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
set -- "$corpus/45538_classic_Header.xls" "$corpus/46535.xlsx" "$corpus/57181.xlsm" "$corpus/Book1.xlsx" \
       "$corpus/FillWithoutColor.xlsx" "$corpus/WithChartSheet.xlsx" "$corpus/number_format.xlsm" \
       "$corpus/apachepoi_15556.xls.xlsb" "$corpus/Formate.xls" "$corpus/issue.2908.xlsx"
seconds() {
    jobs=$1
    shift
    start=$(date +%s.%N)
    "$tabulo" --to png --output "$out/$jobs" --jobs "$jobs" "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
one=$(seconds 1 "$@")
two=$(seconds 2 "$@")
echo "jobs 1: ${one} s"
echo "jobs 2: ${two} s"
echo "ratio (jobs 2 / jobs 1): $(echo "scale=3; $two / $one" | bc)"
