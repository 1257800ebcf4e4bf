#!/bin/sh
# One conversion of a one-worksheet workbook, whose time is mostly an office's start: run it
# with isolated and with shared as the first argument, paired, to see what a network
# namespace of its own costs an office's start.
#
#   bench/server/office-network.sh isolated|shared [TABULO] [WORKBOOK]
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1
tabulo=${2:-$here/build/app/tabulo}
workbook=${3:-$here/../shared/corpus/Book1.xlsx}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QT_QPA_PLATFORM=offscreen "$tabulo" --to png --jobs 1 --office-network "$mode" --output "$out" "$workbook" >/dev/null 2>&1
