#!/bin/bash
# A soak of tabulo --serve with faults. For the whole run, wrk (a Lua script posting multipart
# forms) keeps a steady load of ordinary workbooks on a service of --jobs offices, and a
# checking client (curl, one request at a time) verifies each of its answers: 200 with every
# worksheet written, or 503 with Retry-After, retried. After a baseline (the first fifth of
# the run) come the faults: hostile workbooks posted at a slower pace, an office killed every
# 30-60 s, and slow clients holding connections open a byte at a time. Memory and /metrics are
# sampled every 10 s. At the end the service gets SIGTERM and must exit 0 within its grace
# and 5 s more, leaving its TMPDIR empty and no office behind. It prints a summary (markdown)
# and exits 1 when an ordinary request failed or the service did not end cleanly.
#
# Usage: bench/service/soak.sh [--short] [--duration SECONDS] [--jobs N] [--connections N]
#            [--pause MS] [--slow-clients N] [--chaos MIN-MAX] [--tabulo PATH] [--corpus DIR]
#            [--calm-stop] [--keep DIR]
#   --short          90 s, an office killed every 20-30 s: for CI
#   --duration       seconds of load, 600 unless --short (at least 30)
#   --jobs           offices of the service, 2
#   --connections    wrk's connections, 2; --pause: ms each waits before a request, 0
#   --slow-clients   connections trickling a byte every 2 s, 20
#   --chaos          seconds between two kills of an office, 30-60
#   --calm-stop      end the slow clients before SIGTERM; by default they are still
#                    connected, as a load balancer's clients are when a pod is stopped
#   --keep           a folder to keep the raw samples, logs and summary in
# Needs wrk, curl and python3 (tools/install-deps installs them), and LibreOffice's soffice
# for one of the hostile workbooks.
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
tabulo=$repo/build/app/tabulo
corpus=$repo/../shared/corpus
duration=600
chaos=30-60
jobs=2
connections=2
pause=0
slow_clients=20
hostile_pause=5
grace=10
keep=""
calm_stop=""
usage() { sed -n '/^# Usage/,/^# Needs/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case $1 in --duration | --jobs | --connections | --pause | --slow-clients | --chaos | --tabulo | --corpus | --keep)
        [ $# -ge 2 ] || usage ;;
    esac
    case $1 in
    --short) duration=90 chaos=20-30 hostile_pause=3 ;;
    --duration) duration=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --connections) connections=$2; shift ;;
    --pause) pause=$2; shift ;;
    --slow-clients) slow_clients=$2; shift ;;
    --chaos) chaos=$2; shift ;;
    --tabulo) tabulo=$2; shift ;;
    --corpus) corpus=$2; shift ;;
    --calm-stop) calm_stop=yes ;;
    --keep) keep=$2; shift ;;
    *) usage ;;
    esac
    shift
done
case "$duration$jobs$connections$pause$slow_clients" in *[!0-9]*)
    echo "soak: --duration, --jobs, --connections, --pause and --slow-clients take whole numbers" >&2; exit 2 ;;
esac
[ "$duration" -ge 30 ] || { echo "soak: --duration must be at least 30 s" >&2; exit 2; }
if [ "$jobs" -lt 1 ] || [ "$connections" -lt 1 ]; then echo "soak: --jobs and --connections must be at least 1" >&2; exit 2; fi
chaos_min=${chaos%%-*} chaos_max=${chaos#*-}
case "$chaos" in [0-9]*-[0-9]*) ;; *) echo "soak: --chaos takes MIN-MAX seconds" >&2; exit 2 ;; esac
case "$chaos_min$chaos_max" in *[!0-9]*) echo "soak: --chaos takes MIN-MAX seconds" >&2; exit 2 ;; esac
[ "$chaos_max" -ge "$chaos_min" ] || { echo "soak: --chaos MIN-MAX with MIN <= MAX" >&2; exit 2; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in wrk curl "$python"; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing (tools/install-deps installs it)" >&2; exit 2; }
done
[ -x "$tabulo" ] || { echo "soak: no tabulo at $tabulo" >&2; exit 2; }
ordinary=("$corpus/Book1.xlsx" "$corpus/merge_cells.xlsx" "$corpus/cell_style_simple.xlsx")
for book in "${ordinary[@]}"; do
    [ -f "$book" ] || { echo "soak: no $book" >&2; exit 2; }
done

work=$(mktemp -d)
tmp=$work/service-tmp
mkdir -p "$tmp" "$work/metrics"
service="" loops=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    touch "$work/stop" "$work/stop-slow" "$work/stop-sampler"
    for pid in $loops; do kill "$pid" 2>/dev/null; done
    if [ -n "$service" ] && kill -0 "$service" 2>/dev/null; then
        kill -TERM "$service"
        for _ in $(seq 50); do kill -0 "$service" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$service" 2>/dev/null
    fi
    wait 2>/dev/null
    if [ -n "$keep" ]; then
        mkdir -p "$keep" && cp -r "$work"/. "$keep"/ && rm -rf "$keep/fixtures" "$keep/service-tmp"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_us() { echo "${EPOCHREALTIME/./}"; }
# Sleeps SECONDS in steps of a second, sooner when FILE appears.
nap() {
    local i
    for ((i = 0; i < $1; i++)); do
        [ -e "$2" ] && return 1
        sleep 1
    done
}
# The service's offices, at any depth below it.
offices() {
    ps -e -o pid=,ppid=,comm= | awk -v root="$service" '
        { parent[$1] = $2; name[$1] = $3 }
        END {
            for (p in name) {
                if (name[p] != "soffice.bin") continue
                q = p
                for (depth = 0; depth < 32 && (q in parent) && q != root && q > 1; depth++) q = parent[q]
                if (q == root) print p
            }
        }'
}
# Whether PID is an office of this service's: its profile and its TMPDIR lie in the service's
# TMPDIR, which no other process names. A pid alone could have been taken by another's office.
ours() {
    [ "$(cat "/proc/$1/comm" 2>/dev/null)" = soffice.bin ] &&
        tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -q -F "TMPDIR=$tmp"
}
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null; }

echo "soak: making the hostile workbooks" >&2
"$python" -c 'import sys; sys.path.insert(0, sys.argv[1]); import test_bounds; test_bounds.make_fixtures(sys.argv[2])' \
    "$repo/tests/hostile" "$work/fixtures/bounds" || exit 1
# A port nobody listens on: whatever a workbook would fetch finds nothing there.
dead_port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$python" "$repo/tests/fixtures/hostile/make-hostile.py" "$work/fixtures/hostile" "$dead_port" "$work/canary" || exit 1
hostile=("$work/fixtures/bounds/bomb.xlsx	422" "$work/fixtures/bounds/corner.xlsx	200")
while IFS='	' read -r name what _; do
    case $what in pictured) hostile+=("$work/fixtures/hostile/$name	200") ;; refused) hostile+=("$work/fixtures/hostile/$name	415") ;; esac
done <"$work/fixtures/hostile/MANIFEST.tsv"

echo "soak: starting the service" >&2
TMPDIR=$tmp "$tabulo" --serve --listen 127.0.0.1:0 --jobs "$jobs" --grace "$grace" 2>"$work/service.log" &
service=$!
port=""
for _ in $(seq 1200); do
    kill -0 "$service" 2>/dev/null || break
    [ -n "$port" ] || port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/service.log" | head -n 1)
    [ -n "$port" ] && [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/ready")" = 200 ] && break
    sleep 0.1
done
url=http://127.0.0.1:$port
if [ -z "$port" ] || [ "$(curl -s -o /dev/null -w '%{http_code}' "$url/ready")" != 200 ]; then
    echo "soak: the service did not become ready within 120 s" >&2
    cat "$work/service.log" >&2
    exit 1
fi

start_us=$(now_us)
baseline=$((duration / 5))
faults_us=$((start_us + baseline * 1000000))
end_us=$((start_us + duration * 1000000))
{
    echo "duration=$duration"
    echo "baseline=$baseline"
    echo "jobs=$jobs"
    echo "connections=$connections"
    echo "pause=$pause"
    echo "slow_clients=$slow_clients"
    echo "chaos=$chaos_min-$chaos_max"
    echo "grace=$grace"
    echo "calm_stop=${calm_stop:-no}"
} >"$work/run.env"

# One line of memory.tsv: seconds, the service's resident KiB, its offices, their resident KiB
# together and the largest's; prints the seconds.
sample_memory() {
    local t pid office total=0 largest=0 count=0 kb
    t=$((($(now_us) - start_us) / 1000000))
    for pid in $(offices); do
        office=$(rss_kb "$pid")
        office=${office:-0}
        total=$((total + office)) count=$((count + 1))
        [ "$office" -gt "$largest" ] && largest=$office
    done
    kb=$(rss_kb "$service")
    printf '%s\t%s\t%s\t%s\t%s\n' "$t" "${kb:-0}" "$count" "$total" "$largest" >>"$work/memory.tsv"
    echo "$t"
}

sampler() {
    local n t
    : >"$work/memory.tsv"
    for ((n = 0; n <= duration / 10 + 30; n++)); do
        [ -e "$work/stop-sampler" ] && return
        t=$(sample_memory)
        curl -s --max-time 5 -o "$work/metrics/$t.prom" "$url/metrics"
        nap 10 "$work/stop-sampler" || return
    done
}

checker() {
    local n=0 i=0 book code took out retries after first phase verdict bare
    for ((n = 0; n < duration * 20; n++)); do
        [ -e "$work/stop" ] && return
        [ "$(now_us)" -lt "$end_us" ] || return
        book=${ordinary[$((i++ % ${#ordinary[@]}))]}
        first=$(now_us) bare=""
        for ((retries = 0; retries <= 10; retries++)); do
            out=$(curl -s -o "$work/answer.zip" -D "$work/answer.head" -w '%{http_code} %{time_total}' --max-time 150 \
                -F "file=@$book" "$url/convert")
            code=${out% *} took=${out#* }
            if [ "$code" != 503 ] || [ "$retries" -eq 10 ]; then break; fi
            after=$(tr -d '\r' <"$work/answer.head" | awk -F': *' 'tolower($1) == "retry-after" { print $2 + 0 }')
            [ -n "$after" ] || { bare=yes; after=1; }
            [ "$after" -le 10 ] || after=10
            sleep "$after"
        done
        phase=baseline
        [ "$first" -lt "$faults_us" ] || phase=faults
        if [ -n "$bare" ]; then
            verdict="fail a 503 came without Retry-After"
        elif [ "$code" = 200 ]; then
            verdict=$("$python" "$here/soak_check.py" "$work/answer.zip" "$(basename "$book")")
        else
            verdict="fail answered $code"
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$((first - start_us))" "$phase" "$(basename "$book")" "$code" "$took" \
            "$retries" "$verdict" >>"$work/checker.tsv"
        rm -f "$work/answer.zip" "$work/answer.head"
    done
}

hostile_loop() {
    local n i=0 entry path expected out
    for ((n = 0; n < duration; n++)); do
        [ -e "$work/stop" ] && return
        entry=${hostile[$((i++ % ${#hostile[@]}))]}
        path=${entry%	*} expected=${entry##*	}
        out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 150 -F "file=@$path" "$url/convert")
        printf '%s\t%s\t%s\t%s\t%s\n' "$((($(now_us) - start_us) / 1000000))" "$(basename "$path")" "$expected" \
            "${out% *}" "${out#* }" >>"$work/hostile.tsv"
        nap "$hostile_pause" "$work/stop" || return
    done
}

chaos_loop() {
    local n pids victim
    for ((n = 0; n < duration; n++)); do
        nap $((chaos_min + RANDOM % (chaos_max - chaos_min + 1))) "$work/stop" || return
        mapfile -t pids < <(offices)
        if [ ${#pids[@]} -eq 0 ]; then
            printf '%s\t-\n' "$((($(now_us) - start_us) / 1000000))" >>"$work/chaos.tsv"
            continue
        fi
        victim=${pids[$((RANDOM % ${#pids[@]}))]}
        if ours "$victim" && kill -KILL "$victim" 2>/dev/null; then
            printf '%s\t%s\n' "$((($(now_us) - start_us) / 1000000))" "$victim" >>"$work/chaos.tsv"
        else
            printf '%s\t-\n' "$((($(now_us) - start_us) / 1000000))" >>"$work/chaos.tsv"
        fi
    done
}

: >"$work/checker.tsv"
: >"$work/hostile.tsv"
: >"$work/chaos.tsv"
: >"$work/slow.tsv"
sampler &
loops="$loops $!"
echo "soak: $duration s of load on $url, faults from $baseline s" >&2
wrk -t 1 -c "$connections" -d "${duration}s" --timeout 150s -s "$here/soak.lua" "$url/convert" -- "$pause" \
    "${ordinary[@]}" >"$work/wrk.out" 2>&1 &
wrk_pid=$!
loops="$loops $wrk_pid"
checker &
checker_pid=$!
loops="$loops $checker_pid"

nap "$baseline" "$work/stop"
echo "soak: faults on" >&2
hostile_loop &
hostile_pid=$!
chaos_loop &
chaos_pid=$!
"$python" "$here/soak_slow_clients.py" "$port" 127.0.0.2 "$slow_clients" 2 $((duration + 120)) "$work/stop-slow" \
    "$work/slow.tsv" "${start_us:0:-6}.${start_us: -6}" &
slow_pid=$!
loops="$loops $hostile_pid $chaos_pid $slow_pid"

nap $((duration - baseline)) "$work/stop"
touch "$work/stop"
# The loops end after the request each has in flight (150 s at most); wrk on its own.
for _ in $(seq 170); do
    kill -0 "$checker_pid" 2>/dev/null || kill -0 "$hostile_pid" 2>/dev/null || kill -0 "$chaos_pid" 2>/dev/null ||
        kill -0 "$wrk_pid" 2>/dev/null || break
    sleep 1
done
for pid in $checker_pid $hostile_pid $chaos_pid $wrk_pid; do kill "$pid" 2>/dev/null && echo "soak: stopped $pid late" >&2; done
wait "$checker_pid" "$hostile_pid" "$chaos_pid" "$wrk_pid" 2>/dev/null

# The last sample, then SIGTERM with the slow clients still connected (unless --calm-stop):
# they must not hold the service past its grace.
curl -s --max-time 5 -o "$work/metrics-final.prom" "$url/metrics"
sample_memory >/dev/null
touch "$work/stop-sampler"

if [ -n "$calm_stop" ]; then
    touch "$work/stop-slow"
    wait "$slow_pid" 2>/dev/null
fi
echo "soak: SIGTERM" >&2
term_us=$(now_us)
echo "term_at=$(((term_us - start_us) / 1000000))" >>"$work/run.env"
kill -TERM "$service"
exited=""
for _ in $(seq $(((grace + 5) * 10))); do
    kill -0 "$service" 2>/dev/null || { exited=yes; break; }
    sleep 0.1
done
if [ -n "$exited" ]; then
    wait "$service"
    status=$?
    took_us=$(($(now_us) - term_us))
else
    status=timeout
    took_us=$(($(now_us) - term_us))
    kill -KILL "$service" 2>/dev/null
    wait "$service" 2>/dev/null
fi
service_pid=$service
service=""
touch "$work/stop-slow"
wait "$slow_pid" 2>/dev/null
sleep 0.5
{
    echo "exit_status=$status"
    echo "exit_seconds=$((took_us / 1000000)).$(printf '%06d' $((took_us % 1000000)) | cut -c1-2)"
    echo "tmpdir_left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | head -n 20 | tr '\n' ' ')"
} >>"$work/run.env"
# Offices left: an office is reparented when the service ends, so they are told by their
# TMPDIR, not by their parent.
left=""
for pid in $(pgrep -x soffice.bin); do
    ours "$pid" && left="$left $pid"
done
echo "offices_left=${left# }" >>"$work/run.env"
for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
grep -c . "$work/service.log" | sed 's/^/service_log_lines=/' >>"$work/run.env"
echo "service_pid=$service_pid" >>"$work/run.env"

"$python" "$here/soak_summary.py" "$work" | tee "$work/summary.md"
verdict=${PIPESTATUS[0]}
exit "$verdict"
