#!/usr/bin/env python3
"""Turns the measurements in a results folder (written by bench/run.sh) into the tables of
BENCHMARKS.md and results/summary.json. Only the part between the two `generated` markers of
BENCHMARKS.md is replaced; text written by hand around it is kept. With --syscalls, only the
system-call table (results/syscalls.csv, from bench/syscalls.sh or bench/run.sh) is written, between
its own two markers.

    report.py RESULTS_DIR BENCHMARKS_MD
    report.py --syscalls RESULTS_DIR BENCHMARKS_MD
"""
import csv
import json
import statistics
import subprocess
import sys
from datetime import datetime, timezone
from collections import defaultdict
from pathlib import Path

START = "<!-- generated:start (bench/run.sh writes this part; edits inside are lost) -->"
END = "<!-- generated:end -->"
SYSCALLS_START = "<!-- syscalls:start (bench/syscalls.sh and bench/run.sh write this part; edits inside are lost) -->"
SYSCALLS_END = "<!-- syscalls:end -->"

ENCRYPTED_PEERS = ["gocryptfs", "securefs"]
TARGET_ORDER = ["norvex", "gocryptfs", "securefs", "bindfs", "plain"]

# metric: (label, unit, higher is better)
SPEED_ROWS = {
    "seq_write_cold": ("Sequential write {seq} MiB, new file, cold cache", "MiB/s", True),
    "seq_write_warm": ("Sequential write {seq} MiB, overwrite, warm cache", "MiB/s", True),
    "seq_read_cold": ("Sequential read {seq} MiB, cold cache", "MiB/s", True),
    "seq_read_warm": ("Sequential read {seq} MiB, warm cache", "MiB/s", True),
    "rand_read_cold": ("Random 4 KiB reads, 64 MiB file, cold cache", "IOPS", True),
    "rand_read_warm": ("Random 4 KiB reads, 64 MiB file, warm cache", "IOPS", True),
    "rand_write": ("Random 4 KiB writes, 64 MiB file", "IOPS", True),
    "small_create": ("Create 5,000 files of 1 KiB in 50 folders", "s", False),
    "small_ls_lR": ("`ls -lR` of them, cold cache", "s", False),
    "small_stat": ("`stat` of all, warm", "s", False),
    "small_rename": ("Rename all", "s", False),
    "small_delete": ("Delete all", "s", False),
    "tree_extract": ("Extract tar of /usr/include", "s", False),
    "tree_delete": ("Delete the extracted tree", "s", False),
    "parallel_create_stat": ("4 processes at once, each creating 5,000 files of 1 KiB in 50 folders, then "
                             "`stat` of all", "s", False),
    "rand_read_parallel": ("Random 4 KiB reads, 4 readers at once, 64 MiB file, cold cache", "IOPS", True),
    "sqlite_wal": ("sqlite, WAL: {sqlite_rows} rows in {sqlite_transactions} transactions", "s", False),
    "sqlite_rollback": ("sqlite, rollback journal: {sqlite_rows} rows in {sqlite_transactions} transactions",
                        "s", False),
    "rsync_docs": ("`rsync -a` of {docs}", "s", False),
    "chmod_docs": ("`chmod -R go-rwx`, then `chmod -R go+rX`, of that copy", "s", False),
    "git_clone": ("`git clone` of a local repository", "s", False),
}
BIND_ROWS_GOAL = 14  # rows within 20% of bindfs
SPACE_ROWS = {
    "space_big_file": "One {seq} MiB file",
    "space_small_files": "5,000 files of 1 KiB in 50 folders",
    "space_tree": "Extracted /usr/include",
}
BIND_GOAL = 1 / 1.2  # within 20% of bindfs: at most 1.2 times its cost


def row_label(metric, run):
    return SPEED_ROWS[metric][0].format(seq=run["sequential_mib"], sqlite_rows=f"{run.get('sqlite_rows', 50000):,}",
                                        sqlite_transactions=run.get("sqlite_transactions", 100),
                                        docs=run.get("docs", {}).get("source", "/usr/share/doc"))


def bindfs_count(mounted):
    """(rows within 20% of bindfs, rows with a ratio to bindfs) over the speed rows."""
    ratios = [v["relative_speed"]["bindfs"] for m, v in mounted.items() if m in SPEED_ROWS]
    measured = [r for r in ratios if r is not None]
    return sum(1 for r in measured if r >= BIND_GOAL), len(measured)


def load_mounted(results):
    values = defaultdict(list)
    with open(results / "mounted_runs.csv") as f:
        for row in csv.DictReader(f):
            values[(row["target"], row["metric"])].append(float(row["value"]))
    return values


def median(values, target, metric):
    found = values.get((target, metric))
    return statistics.median(found) if found else None


def spread(values, target, metric):
    found = values.get((target, metric))
    return (min(found), max(found), len(found)) if found else None


def relative_speed(mine, other, higher_better):
    """Above 1: this project is faster than the other; below 1: slower."""
    if mine is None or other is None or mine == 0 or other == 0:
        return None
    return mine / other if higher_better else other / mine


def fmt(value, unit=""):
    if value is None:
        return "n/a"
    if unit == "s":
        return f"{value:.2f}"
    if unit in ("MiB/s", "IOPS") or abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.2f}"


def fmt_ratio(value, goal=None):
    if value is None:
        return "n/a"
    text = f"{value:.2f}"
    if goal is not None and value < goal:
        text = f"**{text}**"
    return text


def benchmark_medians(path):
    """Google Benchmark JSON: the median aggregate of each benchmark, by its run name."""
    data = json.loads(Path(path).read_text())
    found = {}
    for entry in data["benchmarks"]:
        if entry.get("aggregate_name", "median") == "median":
            found[entry.get("run_name", entry["name"])] = entry
    return data.get("context", {}), found


METHODS = {"1": "AES_CTR_128", "2": "AES_CTR_256"}


def in_process_section(results, run, summary):
    lines = []
    context, found = benchmark_medians(results / "in_process_encrypted_file.json")
    lines += ["### In process: encrypted file against raw OpenSSL AES-CTR", "",
              "Sequential 256 MiB in 1 MiB calls over a storage file in the page cache (median of "
              f"{run['in_process_repetitions']} repetitions). "
              "Ratio: throughput per CPU second against raw `EVP_EncryptUpdate` with the same key size; "
              "goal 0.85 or better.", "",
              "| Benchmark | Method | MiB/s | Ratio to raw AES-CTR |", "|---|---|---:|---:|"]
    summary["in_process"] = {}
    for name, entry in found.items():
        parts = name.split("/")
        label = parts[0].removeprefix("BM_")
        args = dict(p.split(":", 1) for p in parts[1:] if ":" in p)
        method = METHODS.get(args.get("method"), "") or ("write" if args.get("write") == "1" else "read")
        mib = entry.get("bytes_per_second", 0) / (1 << 20)
        ratio = entry.get("ratio_to_raw")
        lines.append(f"| {label} | {method} | {mib:,.0f} | {fmt_ratio(ratio, 0.85) if ratio else '(the limit)' if 'Raw' in label else ''} |")
        summary["in_process"][name] = {"mib_per_second": round(mib, 1),
                                       "ratio_to_raw": round(ratio, 3) if ratio else None}
    _, names = benchmark_medians(results / "in_process_names.json")
    lines += ["", "### In process: names", "",
              "| Benchmark | Time per call | Extra |", "|---|---:|---|"]
    for name, entry in names.items():
        unit = entry.get("time_unit", "ns")
        extra = []
        if "heap_bytes_per_name" in entry:
            extra.append(f"{entry['heap_bytes_per_name']:.0f} heap bytes per loaded name")
        if "ns_per_name" in entry:
            extra.append(f"{entry['ns_per_name'] * 1e9:.0f} ns per loaded name")
        lines.append(f"| {name.removeprefix('BM_')} | {entry['real_time']:,.1f} {unit} | {'; '.join(extra)} |")
        summary["in_process"][name] = {"real_time": entry["real_time"], "time_unit": unit,
                                       **{k: entry[k] for k in ("heap_bytes_per_name", "ns_per_name") if k in entry}}
    return lines


def mounted_section(values, run, summary):
    targets = [t for t in TARGET_ORDER if t in run["targets"]]
    peers = [t for t in ENCRYPTED_PEERS if t in targets]
    head = " | ".join(targets)
    lines = ["### Mounted: speed", "",
             f"Median of {run['repetitions']} repetitions (min–max in `results/mounted_runs.csv`). "
             "Ratios are this project's *relative speed*: above 1.00 it is faster, below 1.00 slower "
             "(for times: the other's time ÷ ours; for rates: ours ÷ the other's). "
             "Bold: a goal missed (best encrypted peer: 1.00; bindfs: 1 ÷ 1.2 = 0.833, i.e. at most 20% slower).", "",
             "The last column is the largest max ÷ min over the repetitions of any target on that row: "
             "how much the runs disagreed (other work on the machine shows up here).", "",
             f"| Workload | Unit | {head} | vs best encrypted peer | vs bindfs | vs plain | spread |",
             "|---|---|" + "---:|" * (len(targets) + 4)]
    summary["mounted"] = {}
    for metric, (label, unit, higher) in SPEED_ROWS.items():
        label = row_label(metric, run)
        medians = {t: median(values, t, metric) for t in targets}
        mine = medians.get("norvex")
        peer_speeds = {p: relative_speed(mine, medians[p], higher) for p in peers}
        peer_speeds = {p: r for p, r in peer_speeds.items() if r is not None}
        best_peer = min(peer_speeds, key=peer_speeds.get) if peer_speeds else None
        vs_peer = peer_speeds.get(best_peer) if best_peer else None
        vs_bind = relative_speed(mine, medians.get("bindfs"), higher)
        vs_plain = relative_speed(mine, medians.get("plain"), higher)
        cells = " | ".join(fmt(medians[t], unit) for t in targets)
        peer_cell = f"{fmt_ratio(vs_peer, 1.0)} ({best_peer})" if best_peer else "n/a"
        spreads = [hi / lo for t in targets if (r := spread(values, t, metric)) and (lo := r[0]) > 0
                   for hi in [r[1]]]
        worst_spread = max(spreads) if spreads else None
        lines.append(f"| {label} | {unit} | {cells} | {peer_cell} | {fmt_ratio(vs_bind, BIND_GOAL)} | "
                     f"{fmt_ratio(vs_plain)} | {fmt_ratio(worst_spread)}× |")
        summary["mounted"][metric] = {
            "unit": unit, "higher_is_better": higher,
            "median": {t: medians[t] for t in targets},
            "runs": {t: values.get((t, metric), []) for t in targets},
            "best_encrypted_peer": best_peer, "largest_max_over_min": worst_spread,
            "relative_speed": {"best_encrypted_peer": vs_peer, "bindfs": vs_bind, "plain": vs_plain}}
    within, measured = bindfs_count(summary["mounted"])
    lines += ["", f"Within 20% of bindfs on {within} of {measured} rows with a bindfs figure "
                  f"(goal: at least {BIND_ROWS_GOAL})."]

    lines += ["", "### Mounted: storage space", "",
              "Bytes the storage folder grew by (`du -s -B1`, allocated blocks) against the same data in the "
              "plain folder.", "",
              f"| Data | {head} | norvex ÷ plain |", "|---|" + "---:|" * (len(targets) + 1)]
    for metric, label in SPACE_ROWS.items():
        label = label.format(seq=run["sequential_mib"])
        medians = {t: median(values, t, metric) for t in targets}
        plain = medians.get("plain")
        ratio = medians["norvex"] / plain if medians.get("norvex") and plain else None
        lines.append(f"| {label} | " + " | ".join(fmt(medians[t]) for t in targets) + f" | {fmt_ratio(ratio)} |")
        summary["mounted"][metric] = {"unit": "bytes", "median": medians, "ratio_to_plain": ratio}

    lines += ["", "### Mounted: memory", "",
              "Peak resident memory (VmHWM) of the file system process over one repetition of the whole "
              "workload (median over repetitions), and norvexd right after mounting a storage folder whose "
              "name list holds the given number of names (written by `bench_name_list` through the "
              "project's own name store; the root is listed once). Goal: under 50 MiB with 100,000 names.", "",
              "| Process | Peak RSS (MiB) |", "|---|---:|"]
    memory = {}
    for t in targets:
        kib = median(values, t, "peak_rss_kib")
        if kib is not None:
            lines.append(f"| {t}, whole workload | {kib / 1024:.1f} |")
            memory[t] = kib
    count = run["name_count"]
    for n in (0, count):
        kib = median(values, "norvex", f"names_{n}_peak_rss_kib")
        seconds = median(values, "norvex", f"names_{n}_mount_seconds")
        if kib is not None:
            goal = " (goal: < 50 MiB)" if n == count else ""
            lines.append(f"| norvexd, name list of {n:,} names, mounted in {seconds:.2f} s{goal} | "
                         f"{'**' if n == count and kib >= 50 * 1024 else ''}{kib / 1024:.1f}"
                         f"{'**' if n == count and kib >= 50 * 1024 else ''} |")
            memory[f"norvexd_names_{n}"] = kib
    summary["peak_rss_kib"] = memory
    return lines


def goals_section(summary, run):
    lines = ["### Goals", ""]
    mounted = summary["mounted"]
    rows = len(SPEED_ROWS)
    peer = {m: mounted[m]["relative_speed"]["best_encrypted_peer"] for m in SPEED_ROWS}
    missed_peer = [m for m, r in peer.items() if r is not None and r < 1.0]
    unmeasured = [m for m, r in peer.items() if r is None]
    label = lambda m: row_label(m, run)
    if missed_peer:
        verdict = f"missed on {len(missed_peer)} of {rows} rows: " + "; ".join(map(label, missed_peer))
    elif len(unmeasured) == rows:
        verdict = "not known (no encrypted peer in this run)"
        unmeasured = []
    elif unmeasured:
        verdict = "not known"
    else:
        verdict = "met"
    lines.append(f"- At least as fast as the best encrypted peer on every row: {verdict}"
                 + (f" (no ratio on {len(unmeasured)} rows: " + "; ".join(map(label, unmeasured)) + ")"
                    if unmeasured else "") + ".")
    within, measured = bindfs_count(mounted)
    outside = [m for m in SPEED_ROWS if (r := mounted[m]["relative_speed"]["bindfs"]) is not None and r < BIND_GOAL]
    bind_verdict = "met" if within >= BIND_ROWS_GOAL else "missed" if measured else "not known"
    lines.append(f"- Within 20% of bindfs on at least {BIND_ROWS_GOAL} rows: "
                 f"{bind_verdict} ({within} of {measured} rows with a bindfs "
                 f"figure, of {rows}" + ("; slower on: " + "; ".join(map(label, outside)) if outside else "") + ").")
    ratios = [v["ratio_to_raw"] for k, v in summary["in_process"].items() if v.get("ratio_to_raw")]
    if ratios:
        worst = min(ratios)
        lines.append(f"- Encrypted file at 0.85 of raw AES-CTR or better: {'met' if worst >= 0.85 else 'missed'} "
                     f"(lowest ratio {worst:.2f}).")
    kib = summary["peak_rss_kib"].get(f"norvexd_names_{run['name_count']}")
    if kib is not None:
        lines.append(f"- Daemon memory under 50 MiB with {run['name_count']:,} names: "
                     f"{'met' if kib < 50 * 1024 else 'missed'} ({kib / 1024:.1f} MiB peak).")
    return lines


def header(run):
    m = run["machine"]
    versions = ", ".join(f"{k} {v}" for k, v in sorted(run.get("versions", {}).items()))
    lines = [f"Run of `bench/run.sh` from {run['started']} to {run['finished']} (UTC), commit `{run['commit']}`"
             f"{' — QUICK TRIAL RUN, numbers not comparable' if run['quick'] else ''}.", "",
             f"- Machine: {m['cpu']}, {m['cores']} cores, {m['memory']} memory, {m['hypervisor'] or 'no'} "
             f"hypervisor; Debian {m['debian']}, kernel {m['kernel']}; disk {m['disk']}.",
             f"- Load average (1, 5, 15 min) at start {run['load_start']}, at end {run['load_end']}"
             f"{'' if run['quiet_at_start'] else ' — the machine did not fall below 1.5 within the wait, measured anyway'}"
             f" (waited {run['waited_seconds']} s for it).",
             f"- Cold cache: {'`sync` then `echo 3 > /proc/sys/vm/drop_caches` before each cold step' if run['cold_cache_dropped'] else 'dropping caches is NOT permitted here: cold rows are warm'}.",
             f"- Packages: {versions}.",
             f"- Source tree: {run['tree']['files']:,} files, tar of {run['tree']['tar_bytes'] / (1 << 20):.0f} MiB."]
    if "docs" in run:
        lines.append(f"- Documentation tree `{run['docs']['source']}`: {run['docs']['files']:,} files, "
                     f"{run['docs']['links']:,} symbolic links, {run['docs']['bytes'] / (1 << 20):.0f} MiB; "
                     f"repository cloned: {run['clone']['files']:,} files at `{run['clone']['commit']}`, "
                     f"{run['clone']['bytes'] / (1 << 20):.1f} MiB of Git objects.")
    for note in run.get("notes", []):
        lines.append(f"- {note}")
    return lines


def replace_between(report, start, end, body):
    """Writes START, BODY and END into REPORT in place of what stood between them, or at its end."""
    generated = start + "\n" + "\n".join(body) + "\n" + end
    old = report.read_text() if report.exists() else "# Benchmarks\n\n" + start + "\n" + end + "\n"
    if start in old and end in old:
        before, rest = old.split(start, 1)
        after = rest.split(end, 1)[1]
        report.write_text(before + generated + after)
    else:
        report.write_text(old.rstrip("\n") + "\n\n" + generated + "\n")


def syscalls_section(results):
    rows = list(csv.DictReader(open(results / "syscalls.csv")))
    commit = subprocess.run(["git", "describe", "--always", "--dirty"], capture_output=True, text=True,
                            cwd=Path(__file__).resolve().parent).stdout.strip() or "unknown"
    when = datetime.fromtimestamp((results / "syscalls.csv").stat().st_mtime, timezone.utc)
    counted = next((r["operations"] for r in rows if r["goal"]), "?")
    lines = [f"Counted on {when:%Y-%m-%d %H:%M} UTC, commit `{commit}`, by `bench/syscalls.sh` or `bench/run.sh`: the system calls "
             f"of norvexd while `bench_metadata_ops` made {counted} calls of one kind on items the daemon already "
             "knows, divided by that number. *Serving threads*: `strace -c -p TID -p TID ...` over every thread "
             "of norvexd but the main one; the goals are for these. *Whole process*: `strace -f -c -p PID`, which "
             "adds the main thread's control loop (it wakes every 40 ms whatever the drive does; the idle row is "
             "one second without calls). The stat is a `statx` with `AT_STATX_FORCE_SYNC`, which the kernel "
             "passes to the daemon instead of answering from its attribute cache. Under strace every system "
             "call is slow, so the serving thread looks for the next request less often than untraced; how often "
             "it looks (`read` and `poll`) also differs from one count to the next. Creates are of names the "
             "drive has never stored (a name stored before, in any folder, costs fewer calls).", "",
             "| Operation | Serving threads | Goal | Whole process | Serving threads' calls by name, per operation |",
             "|---|---:|---:|---:|---|"]
    for r in rows:
        calls = float(r["serving_threads"])
        goal = r["goal"]
        cell = f"**{calls:.2f}**" if goal and calls > float(goal) else f"{calls:.2f}"
        name = "idle second (per second)" if r["operation"] == "idle" else r["operation"]
        lines.append(f"| {name} | {cell} | {('≤ ' + goal) if goal else ''} | {float(r['whole_process']):.2f} | "
                     f"{r['calls_by_name']} |")
    return lines


def main():
    if sys.argv[1] == "--syscalls":
        results, report = Path(sys.argv[2]), Path(sys.argv[3])
        replace_between(report, SYSCALLS_START, SYSCALLS_END, syscalls_section(results))
        return
    results, report = Path(sys.argv[1]), Path(sys.argv[2])
    run = json.loads((results / "run.json").read_text())
    values = load_mounted(results)
    summary = {"run": run}
    body = header(run) + [""]
    body += in_process_section(results, run, summary) + [""]
    body += mounted_section(values, run, summary) + [""]
    body += goals_section(summary, run)
    failures = [line for line in (results / "failures.txt").read_text().splitlines() if line.strip()]
    body += ["", "Failures during the run: " + ("none." if not failures else "; ".join(failures))]
    (results / "summary.json").write_text(json.dumps(summary, indent=1) + "\n")
    body += ["", "Machine-readable: `bench/results/summary.json` (medians, every repetition, ratios); raw rows in "
             "`bench/results/mounted_runs.csv`; Google Benchmark output in `bench/results/in_process_*.json`.",
             "", "<details><summary>summary.json</summary>", "", "```json",
             json.dumps({k: summary[k] for k in ("mounted", "in_process", "peak_rss_kib")}, indent=1), "```",
             "", "</details>"]
    replace_between(report, START, END, body)


if __name__ == "__main__":
    main()
