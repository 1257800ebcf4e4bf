#!/bin/sh
# The service against the command line, paired by farm-bench in one call each:
#   latency     one request of a one-worksheet workbook to a warm service, against tabulo
#               started for that workbook (goal: at most 0.25 of its time);
#   throughput  the jobs_ratio workbooks sent as requests, four at a time, to a service of two
#               offices, against tabulo --jobs 2 over the same workbooks (goal: time at most
#               1/0.95 of its time, that is throughput at least 0.95 of it);
#   memory      the peak resident memory of the service and of its offices while the load
#               test's mix is sent 200 times by 8 clients.
# Usage: bench/service/compare.sh latency|throughput|memory [path/to/tabulo] [corpus] [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
what=$1
tabulo=${2:-$here/../../build/app/tabulo}
corpus=${3:-$here/../../../shared/corpus}
runs=${4:-7}
work=$(mktemp -d)
service=""
cleanup() {
    [ -n "$service" ] && kill -TERM "$service" 2>/dev/null && wait "$service" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

start_service() {
    TMPDIR=$work "$tabulo" --serve --listen 127.0.0.1:0 --jobs "$1" --queue 16 2>"$work/service.log" &
    service=$!
    for _ in $(seq 600); do
        port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/service.log")
        [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/ready" >/dev/null 2>&1 && break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$work/service.log" >&2; exit 1; }
    export TABULO_URL="http://127.0.0.1:$port"
}

# The command line's run, failing unless every worksheet was written.
cli() {
    echo "sh -c '\"$tabulo\" --to png --output \"$work/cli\" $* | grep -qx Successed!'"
}

case $what in
latency)
    book="$corpus/merge_cells.xlsx"
    start_service 1
    farm-bench -n "$runs" --warmup 2 --timeout 600 --vs "$(cli --jobs 1 "$book")" -- "$here/request.sh" "$book"
    ;;
throughput)
    set -- "$corpus/45538_classic_Header.xls" "$corpus/46535.xlsx" "$corpus/57181.xlsm" "$corpus/Book1.xlsx" \
           "$corpus/FillWithoutColor.xlsx" "$corpus/WithChartSheet.xlsx" "$corpus/number_format.xlsm" \
           "$corpus/apachepoi_15556.xls.xlsb" "$corpus/Formate.xls" "$corpus/issue.2908.xlsx"
    start_service 2
    TABULO_CLIENTS=4 farm-bench -n "$runs" --warmup 1 --timeout 1800 --vs "$(cli --jobs 2 "$@")" -- \
        "$here/request.sh" "$@"
    ;;
memory)
    set -- "$corpus/Book1.xlsx" "$corpus/merge_cells.xlsx" "$corpus/Formate.xls" "$corpus/cell_style_simple.xlsx" \
           "$corpus/sheet_visibility.xls" "$corpus/text_and_numbers.xlsb" "$corpus/FillWithoutColor.xlsx" \
           "$corpus/57181.xlsm"
    start_service 2
    list=""
    for i in $(seq 25); do list="$list $*"; done
    # shellcheck disable=SC2086
    TABULO_CLIENTS=8 "$here/request.sh" $list
    rss() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
    offices=$(pgrep -P "$service" soffice.bin || true)
    echo "service: peak $(($(rss "$service" VmHWM) / 1024)) MiB, now $(($(rss "$service" VmRSS) / 1024)) MiB"
    for office in $offices; do
        echo "office $office: peak $(($(rss "$office" VmHWM) / 1024)) MiB, now $(($(rss "$office" VmRSS) / 1024)) MiB"
    done
    ;;
*)
    echo "usage: $0 latency|throughput|memory [tabulo] [corpus] [runs]" >&2
    exit 2
    ;;
esac
