#!/bin/sh
# Peak resident memory of each office a command-line run starts (the kernel's VmHWM of every
# soffice.bin child, read while the run goes on), and the largest single process of the run
# as /usr/bin/time -v accounts it (tabulo, or an office it waited for, whichever is larger).
#
#   bench/batch/office-memory.sh [TABULO] [JOBS] [SCALE] [WORKBOOK|FOLDER...]
#
# Defaults: the release build's program, 2 jobs, 100 per cent, the whole corpus.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tabulo=${1:-$here/../../build/app/tabulo}
jobs=${2:-2}
scale=${3:-100}
[ $# -gt 3 ] && shift 3 || set -- "${TABULO_CORPUS_DIR:-$here/../../../shared/corpus}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/time -v "$tabulo" --to png --jobs "$jobs" --scale "$scale" --output "$work/out" "$@" \
    >"$work/status" 2>"$work/time.txt" &
runner=$!
# The shell's child is time(1); tabulo is its child, the offices tabulo's.
while kill -0 "$runner" 2>/dev/null; do
    for status in /proc/[0-9]*/status; do
        grep -q '^Name:[[:space:]]*soffice.bin' "$status" 2>/dev/null || continue
        pid=${status#/proc/}
        pid=${pid%/status}
        hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "$status" 2>/dev/null || true)
        [ -n "$hwm" ] && echo "$pid $hwm" >>"$work/samples"
    done
    sleep 0.2
done
wait "$runner" || true
echo "end status: $(cat "$work/status")"
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time.txt" | sed 's/^[[:space:]]*/run: /'
if [ -s "$work/samples" ]; then
    sort -k1,1n -k2,2n "$work/samples" | awk '{peak[$1] = $2} END {for (p in peak) print p, peak[p]}' |
        sort -k2,2n | awk '{n++; printf "office %d (pid %s): peak %.0f MiB\n", n, $1, $2 / 1024; if ($2 > m) m = $2}
                         END {printf "offices: %d, largest peak %.0f MiB\n", n, m / 1024}'
fi
