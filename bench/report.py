#!/usr/bin/env python3
"""Turns the measurements in a results folder (written by bench/run.sh) into the tables of
BENCHMARKS.md and results/summary.json. Only the part between the two `generated` markers of
BENCHMARKS.md is replaced; text written by hand around it is kept.

    report.py RESULTS_DIR BENCHMARKS_MD
"""
import csv
import json
import statistics
import sys
from collections import defaultdict
from pathlib import Path

START = "<!-- generated:start (bench/run.sh writes this part; edits inside are lost) -->"
END = "<!-- generated:end -->"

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
}
SPACE_ROWS = {
    "space_big_file": "One {seq} MiB file",
    "space_small_files": "5,000 files of 1 KiB in 50 folders",
    "space_tree": "Extracted /usr/include",
}
BIND_GOAL = 1 / 1.2  # within 20% of bindfs: at most 1.2 times its cost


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
        label = label.format(seq=run["sequential_mib"])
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
    missed_peer = [m for m in SPEED_ROWS if (mounted[m]["relative_speed"]["best_encrypted_peer"] or 9) < 1.0]
    missed_bind = [m for m in SPEED_ROWS if (mounted[m]["relative_speed"]["bindfs"] or 9) < BIND_GOAL]
    label = lambda m: SPEED_ROWS[m][0].format(seq=run["sequential_mib"])
    lines.append(f"- At least as fast as the best encrypted peer on every row: "
                 f"{'met' if not missed_peer else 'missed on ' + str(len(missed_peer)) + ' of ' + str(len(SPEED_ROWS)) + ' rows: ' + '; '.join(map(label, missed_peer))}.")
    lines.append(f"- Within 20% of bindfs on every row: "
                 f"{'met' if not missed_bind else 'missed on ' + str(len(missed_bind)) + ' of ' + str(len(SPEED_ROWS)) + ' rows: ' + '; '.join(map(label, missed_bind))}.")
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
    for note in run.get("notes", []):
        lines.append(f"- {note}")
    return lines


def main():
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
    generated = START + "\n" + "\n".join(body) + "\n" + END
    old = report.read_text() if report.exists() else "# Benchmarks\n\n" + START + "\n" + END + "\n"
    if START in old and END in old:
        before, rest = old.split(START, 1)
        after = rest.split(END, 1)[1]
        report.write_text(before + generated + after)
    else:
        report.write_text(old.rstrip("\n") + "\n\n" + generated + "\n")


if __name__ == "__main__":
    main()
