#!/usr/bin/python3
"""The summary of a run of bench/service/soak.sh, as a markdown table, from the files the run
left in WORK; exits 1 when the run failed: an ordinary request not answered 200 with every
worksheet written (503s retried aside), no ordinary request checked in a phase, the service
not ending with 0 within its grace and 5 s, anything left in its TMPDIR, or an office left.

    soak_summary.py WORK
"""
import math
import os
import re
import sys

work = sys.argv[1]


def lines(name):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def read_env():
    env = {}
    for row in lines("run.env"):
        key, _, value = row[0].partition("=")
        env[key] = value
    return env


def metrics(path):
    """{family: {label value or "": number}} of a Prometheus text file."""
    found = {}
    if not os.path.exists(path):
        return found
    with open(path) as f:
        for line in f:
            match = re.match(r'^(\w+)(?:\{\w+="([^"]*)"\})? (\S+)$', line.strip())
            if match:
                found.setdefault(match.group(1), {})[match.group(2) or ""] = float(match.group(3))
    return found


def by_label(found, family):
    values = found.get(family, {})
    if not values:
        return "none"
    return ", ".join("%s: %d" % (label, count) for label, count in sorted(values.items()))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def latencies(values):
    if not values:
        return "no request"
    return "%.3f / %.3f / %.3f s (%d requests)" % (
        percentile(values, 50), percentile(values, 95), percentile(values, 99), len(values))


def counted(values):
    counts = {}
    for value in values:
        counts[value] = counts.get(value, 0) + 1
    return ", ".join("%s: %d" % item for item in sorted(counts.items())) or "none"


def mib(kb):
    return "%.0f MiB" % (int(kb) / 1024)


env = read_env()
failures = []
rows = []

duration = int(env.get("duration", "0"))
rows.append(("duration", "%d s (baseline %s s, then faults); %s offices, wrk %s connections, pause %s ms" % (
    duration, env.get("baseline"), env.get("jobs"), env.get("connections"), env.get("pause"))))

final = metrics(os.path.join(work, "metrics-final.prom"))
rows.append(("requests by status (service)", by_label(final, "tabulo_requests_total")))
rows.append(("worksheets written / failed (service)", "%d / %d" % (
    final.get("tabulo_worksheets_written_total", {}).get("", 0),
    final.get("tabulo_worksheets_failed_total", {}).get("", 0))))

wrk = {}
for row in lines("wrk.out"):
    if row[0].startswith("wrk-"):
        wrk.setdefault(row[0], []).append(row[1:])
if "wrk-requests" in wrk:
    statuses = ", ".join("%s: %s" % (s, c) for s, c in sorted(wrk.get("wrk-status", [])))
    errors = ", ".join("%s %s" % (k, c) for k, c in wrk.get("wrk-error", []) if c != "0") or "none"
    rows.append(("wrk: requests by status", "%s (socket errors: %s; 200 that were no ZIP: %s)" % (
        statuses or "none", errors, wrk.get("wrk-not-zip", [["?"]])[0][0])))
    latency = dict((p, float(v)) for p, v in wrk.get("wrk-latency", []))
    rows.append(("wrk: latency p50 / p95 / p99 (max), whole run", "%.3f / %.3f / %.3f s (%.3f s)" % (
        latency.get("p50", 0), latency.get("p95", 0), latency.get("p99", 0), latency.get("max", 0))))
else:
    failures.append("wrk left no summary: see wrk.out")
    rows.append(("wrk", "no summary"))

checked = lines("checker.tsv")
failed = [row for row in checked if not row[6].startswith("ok")]
retried = sum(int(row[5]) for row in checked)
rows.append(("ordinary requests checked (checking client)", "%d, %d failed; %d answers 503 retried; by status: %s" % (
    len(checked), len(failed), retried, counted(row[3] for row in checked))))
for phase, title in (("baseline", "without faults"), ("faults", "with hostile workbooks, kills and slow clients")):
    took = [float(row[4]) for row in checked if row[1] == phase and row[6].startswith("ok")]
    rows.append(("checking client p50 / p95 / p99, %s" % title, latencies(took)))
    if not any(row[1] == phase for row in checked):
        failures.append("no ordinary request was checked in the %s phase" % phase)
for row in failed[:10]:
    failures.append("ordinary %s at %.1f s (%s): %s" % (row[2], int(row[0]) / 1e6, row[1], row[6]))
if len(failed) > 10:
    failures.append("... and %d more ordinary requests failed" % (len(failed) - 10))

hostile = lines("hostile.tsv")
by_file = {}
for _, name, expected, status, _ in hostile:
    by_file.setdefault((name, expected), []).append(status)
unexpected = sum(1 for row in hostile if row[3] != row[2] and row[3] != "503")
rows.append(("hostile workbooks posted", "%d, by status: %s; %d answered other than expected" % (
    len(hostile), counted(row[3] for row in hostile), unexpected)))
for (name, expected), statuses in sorted(by_file.items()):
    if any(s != expected and s != "503" for s in statuses):
        rows.append(("hostile %s (expected %s)" % (name, expected), counted(statuses)))

chaos = lines("chaos.tsv")
kills = [row for row in chaos if row[1] != "-"]
rows.append(("offices killed (SIGKILL)", "%d, at %s s%s" % (
    len(kills), ", ".join(row[0] for row in kills) or "-",
    "; %d times no office of the service was found" % (len(chaos) - len(kills)) if len(chaos) > len(kills) else "")))
if not kills and duration - int(env.get("baseline", "0")) > int(env.get("chaos", "0-0").split("-")[1]):
    failures.append("no office was killed: the service's resistance to a lost office went untested")
rows.append(("office restarts by reason (service)", by_label(final, "tabulo_office_restarts_total")))

memory = [[int(v) for v in row] for row in lines("memory.tsv")]
if memory:
    at_minute = next((row for row in memory if row[0] >= 60), memory[-1])
    end = memory[-1]
    rows.append(("service memory at %d s / at the end / max" % at_minute[0], "%s / %s / %s" % (
        mib(at_minute[1]), mib(end[1]), mib(max(row[1] for row in memory)))))
    rows.append(("offices' memory together at %d s / at the end / max" % at_minute[0], "%s / %s / %s (%d / %d offices)" % (
        mib(at_minute[3]), mib(end[3]), mib(max(row[3] for row in memory)), at_minute[2], end[2])))
    rows.append(("largest office at %d s / at the end / max" % at_minute[0], "%s / %s / %s" % (
        mib(at_minute[4]), mib(end[4]), mib(max(row[4] for row in memory)))))

rows.append(("connections closed by reason (service)", by_label(final, "tabulo_connections_closed_total")))
slow = lines("slow.tsv")
rows.append(("slow clients: connections closed, by kind and answer", "%d: %s; held %s s at most" % (
    len(slow), counted("%s %s" % (row[1], row[4]) for row in slow),
    max((row[2] for row in slow), key=float, default="0"))))

status = env.get("exit_status", "?")
seconds = env.get("exit_seconds", "?")
grace = int(env.get("grace", "0"))
rows.append(("SIGTERM at %s s: exit status, seconds to exit (grace %d s)" % (env.get("term_at", "?"), grace),
             "%s, %s s; slow clients %s" % (status, seconds, "ended before" if env.get("calm_stop") == "yes"
                                             else "still connected")))
if status != "0" or float(env.get("exit_seconds", "inf")) > grace + 5:
    failures.append("the service ended with %s %s s after SIGTERM, not 0 within %d s" % (status, seconds, grace + 5))
left = env.get("tmpdir_left", "").strip()
rows.append(("service's TMPDIR after exit", left or "empty"))
if left:
    failures.append("left in the service's TMPDIR: %s" % left)
offices = env.get("offices_left", "").strip()
rows.append(("offices left after exit", offices or "none"))
if offices:
    failures.append("offices left running: %s" % offices)

# The samples side by side, for a look at growth that the end points would hide.
samples = sorted(int(name[:-5]) for name in os.listdir(os.path.join(work, "metrics")) if name.endswith(".prom"))
memory_at = dict((row[0], row) for row in memory)
with open(os.path.join(work, "timeline.tsv"), "w") as timeline:
    timeline.write("seconds\tservice_kib\toffices\toffices_kib\trequests\trestarts\tconnections_closed\tqueue\n")
    for t in samples:
        found = metrics(os.path.join(work, "metrics", "%d.prom" % t))
        row = memory_at.get(t, [t, 0, 0, 0, 0])
        timeline.write("%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n" % (
            t, row[1], row[2], row[3], sum(found.get("tabulo_requests_total", {}).values()),
            sum(found.get("tabulo_office_restarts_total", {}).values()),
            sum(found.get("tabulo_connections_closed_total", {}).values()),
            found.get("tabulo_queue_length", {}).get("", 0)))

print("| what | result |")
print("|---|---|")
for what, value in rows:
    print("| %s | %s |" % (what, value.replace("|", "\\|")))
print()
if failures:
    print("FAILED:")
    for failure in failures:
        print("- " + failure)
    sys.exit(1)
print("PASSED: every ordinary request checked was answered with every worksheet written, and the service ended "
      "cleanly.")
