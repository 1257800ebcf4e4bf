#!/bin/sh
# Peak memory of the command line picturing the corpus's longest sheet (46535.xlsx,
# CodeLists: 2439 rows) at a large scale, as the kernel accounts it (/usr/bin/time -v).
#
#   bench/convert/peak-memory.sh [TABULO] [SCALE] [FORMAT]
#
# TABULO defaults to the release build's program, SCALE to 400, FORMAT to png.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tabulo=${1:-$here/../../build/app/tabulo}
scale=${2:-400}
format=${3:-png}
corpus=${TABULO_CORPUS_DIR:-$here/../../../shared/corpus}
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT
/usr/bin/time -v "$tabulo" --to "$format" --scale "$scale" --output "$output" "$corpus/46535.xlsx" \
    >/dev/null 2>"$output/time.txt" || true
grep -E "Maximum resident set size|Elapsed \(wall clock\)|Exit status" "$output/time.txt"
ls -l "$output" | grep -v time.txt | awk 'NR > 1 { print $5, $9 }'
