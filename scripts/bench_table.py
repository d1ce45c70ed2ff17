#!/usr/bin/python3
"""Folds the rows of the benchmark programs into one table: rows of the same
figure from several runs become their medians (stage totals per stage), and
the ratios the goals are stated in follow at the end. The table's columns are
aligned with spaces.

    bench_table.py rows-file

Rows are tab-separated: figure, wall ms, CPU ms, wall s per s of audio, note
("-" where a column does not apply).
"""

import os
import re
import statistics
import sys

INFERENCE_STAGES = ("content", "f0", "synth")
CONTEXT_SECONDS = 2.0  # the pipeline's model context on each side of a cut


def number(text):
    return None if text == "-" else float(text)


def fold(lines):
    """figure -> {"wall", "cpu", "per_second": medians or None, "note", "stages"}"""
    groups = {}
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 5:
            continue
        groups.setdefault(fields[0], []).append(fields[1:])
    table = {}
    for figure, runs in groups.items():
        row = {"note": runs[0][3], "runs": len(runs), "walls": [number(r[0]) for r in runs]}
        for index, key in enumerate(("wall", "cpu", "per_second")):
            values = [number(r[index]) for r in runs if number(r[index]) is not None]
            row[key] = statistics.median(values) if values else None
        if figure.startswith("prof "):
            stages = {}
            for r in runs:
                for stage, ms in re.findall(r"(\S+)=([0-9.]+)", r[3]):
                    stages.setdefault(stage, []).append(float(ms))
            row["stages"] = {s: statistics.median(v) for s, v in stages.items()}
            row["note"] = " ".join(f"{s}={v:.0f}" for s, v in row["stages"].items())
        peaks = [float(p) for r in runs for p in re.findall(r"peak (\d+) MiB", r[3])]
        if peaks:
            row["note"] = re.sub(r"peak \d+ MiB", f"peak {max(peaks):.0f} MiB", row["note"])
            row["peak"] = max(peaks)
        table[figure] = row
    return table


def gigabytes(mebibytes):
    return mebibytes * 2**20 / 1e9


def bank_gigabytes(table):
    """The bank's rows in GB, from the kit's "N x D vectors" note (0 when absent)."""
    shape = re.search(r"(\d+) x (\d+) vectors", table.get("kit bank", {}).get("note", ""))
    return int(shape.group(1)) * int(shape.group(2)) * 4 / 1e9 if shape else 0.0


def ratio_rows(table):
    """(figure, value text) for each goal whose figures were measured."""
    rows = []

    def walls(figure):
        return table.get(figure, {}).get("walls", [])

    # A ratio is taken within each run (the k-th row of a figure comes from
    # run k) and then its median over the runs: the load of a shared machine
    # changes between runs more than within one.
    def per_run(numerators, denominators):
        pairs = [(a, b) for a, b in zip(numerators, denominators) if a is not None and b]
        return statistics.median(a / b for a, b in pairs) if pairs else None

    def add(name, numerator, denominator, goal):
        value = per_run(walls(numerator), walls(denominator))
        if value is not None:
            rows.append((name, f"{value:.2f} ({goal})"))

    voiced = table.get("convd voiced", {})
    if voiced.get("per_second") is not None:
        rows.append(("voiced take, wall s per s of audio", f"{voiced['per_second']:.3f} (goal at most 0.2 on 8 threads)"))
    # A shared machine stretches wall times; the CPU time spread over all
    # hardware threads is what an idle machine would need at best.
    if voiced.get("cpu") and voiced.get("per_second"):
        seconds = voiced["wall"] / 1e3 / voiced["per_second"]
        rows.append((f"voiced take, CPU s per s of audio / {os.cpu_count()} threads",
                     f"{voiced['cpu'] / 1e3 / seconds / os.cpu_count():.3f} (the least wall time per s of audio "
                     f"on this machine if idle)"))
    add("repeat with another transpose / voiced", "convd repeat", "convd voiced", "goal at most 0.85")
    add("70% silent take / voiced", "convd sparse", "convd voiced", "goal at most 0.45")
    add("pipeline build cold / from the optimized-model cache", "setup build-cold", "setup build-cached",
        "goal at least 2")
    # The same, less what the job costs with the pipeline already built
    # (engine start, reading the take, the noise reduction).
    again = walls("setup again")
    alone = per_run([a - c for a, c in zip(walls("setup build-cold"), again)],
                    [b - c for b, c in zip(walls("setup build-cached"), again)])
    if alone is not None:
        rows.append(("pipeline build alone, cold / from the optimized-model cache", f"{alone:.2f} (goal at least 2)"))
    add("one worker (TALMERA_NO_PARALLEL) / parallel workers", "serial voiced", "convd voiced", "worker scaling")
    add("index job, scalar search / embedded model", "knn-scalar index", "convd index", "search speed-up")
    add("index job / repeat without the bank", "convd index", "convd repeat", "cost of the blend")
    # The engine's peak only grows, so a job's figure is the peak of its
    # engine so far: the jobs before the bank is loaded give the conversion's.
    def peak(figures):
        values = [table[f]["peak"] for f in figures if "peak" in table.get(f, {})]
        return max(values) if values else None

    for name, figures, goal in (
            ("engine peak memory, conversions without the bank",
             ("convd cold", "convd voiced", "convd repeat", "convd sparse"), "goal under 3 GB"),
            # A new engine whose models come from the optimized-model cache.
            ("engine peak memory, voiced take, models from the cache", ("knn-scalar analysis",),
             "goal under 3 GB"),
            ("engine peak memory, one worker (TALMERA_NO_PARALLEL)", ("serial voiced",), "for comparison"),
            ("engine peak memory, with the 131072 x 768 bank", ("convd index",), "goal at most 5 GB"),
            ("plug-in's threads, peak memory, first use", ("memory first-use",), "for the goals below"),
            ("plug-in's threads, peak memory, from the cache", ("memory cached",), "for the goals below"),
            ("plug-in's threads, peak memory, first use with the bank", ("memory first-use bank",),
             "goal at most 3.3 GB"),
            ("plug-in's threads, peak memory, from the cache with the bank", ("memory cached bank",),
             "for the goals below")):
        if (value := peak(figures)) is not None:
            rows.append((name, f"{value / 1024:.2f} GiB = {gigabytes(value):.2f} GB ({goal})"))

    def peak_gap(name, figure, baseline, allowance, goal):
        value, base = peak((figure,)), peak((baseline,))
        if value is not None and base is not None:
            gap = gigabytes(value - base)
            rows.append((name, f"{gap:+.2f} GB ({goal}: {'met' if gap <= allowance else 'missed'})"))

    peak_gap("plug-in's threads, first use less from the cache", "memory first-use", "memory cached", 0.2,
             "goal at most 0.2 GB")
    peak_gap("plug-in's threads, first use with the bank less without", "memory first-use bank",
             "memory first-use", bank_gigabytes(table) + 0.1, "goal at most the bank's size + 0.1 GB")
    peak_gap("plug-in's threads, from the cache with the bank less without", "memory cached bank", "memory cached",
             bank_gigabytes(table) + 0.1, "goal at most the bank's size + 0.1 GB")
    bare_cpu_per_second = [row["cpu"] / (row["wall"] / 1e3 / row["per_second"])
                           for figure, row in table.items()
                           if re.match(r"bare (content|pitch) .* run$|bare synth voice40k_dyn run$", figure)
                           and row["per_second"]]
    # The models see more than the converted seconds: every cut between two
    # windows gives both of them CONTEXT_SECONDS of the other's audio. The
    # bare models run one at a time; so does the engine with one worker,
    # which makes that the fairer comparison (parallel workers also pay for
    # the contention between their sessions' threads).
    for name, figure in (("voiced take", "convd voiced"), ("voiced take, one worker", "serial voiced")):
        row = table.get(figure, {})
        converted = re.search(r"(\d+) windows, .*converted ([0-9.]+) s", row.get("note", ""))
        if converted and row.get("cpu") and len(bare_cpu_per_second) == 3:
            windows, seconds = int(converted.group(1)), float(converted.group(2))
            model_seconds = seconds + 2 * CONTEXT_SECONDS * max(windows - 1, 0)
            inference = sum(bare_cpu_per_second) * model_seconds
            rows.append((f"{name}, CPU outside model runs (bare models x {model_seconds:.1f} s)",
                         f"{1 - inference / row['cpu']:.1%} (goal at most 10%)"))
    search = {name: table.get(f"prof {name} index", {}).get("stages", {}).get("index")
              for name in ("convd", "knn-scalar")}
    if search["convd"] and search["knn-scalar"]:
        rows.append(("index stage (search and blend), scalar / embedded model",
                     f"{search['knn-scalar'] / search['convd']:.2f} (search speed-up)"))
    stages = table.get("prof convd voiced", {}).get("stages")
    if stages:
        total = sum(stages.values())
        inference = sum(v for s, v in stages.items() if s in INFERENCE_STAGES)
        if total > 0:
            rows.append(("voiced take, stage time outside model runs",
                         f"{1 - inference / total:.1%} of the stage totals (goal at most 10% of CPU time)"))
    return rows


def aligned(rows):
    """Lines whose columns line up: each column but the last padded to its
    widest cell, two spaces between columns."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]) - 1)]
    return ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)) + "  " + row[-1]
            for row in rows]


def main():
    with open(sys.argv[1]) as rows:
        table = fold(rows)

    def show(value, digits):
        return "-" if value is None else f"{value:.{digits}f}"

    lines = [("figure", "wall ms", "CPU ms", "wall s per s of audio", "note")]
    for figure, row in table.items():
        runs = f" (median of {row['runs']})" if row["runs"] > 1 else ""
        lines.append((figure, show(row["wall"], 1), show(row["cpu"], 1), show(row["per_second"], 3),
                      f"{row['note']}{runs}"))
    for name, value in ratio_rows(table):
        lines.append((f"ratio: {name}", "-", "-", "-", value))
    print("\n".join(aligned(lines)))


if __name__ == "__main__":
    main()
