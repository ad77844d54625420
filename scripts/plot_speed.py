#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the charts of one or more 'qel speed --json' records, as PNG and SVG.

Charts, each written as NAME.png and NAME.svg into --out:

  speed-engines   per engine, a horizontal bar of the median ns per block with
                  the interquartile range (q1 to q3) as a whisker; constant-time
                  and variable-time engines in two colours; one panel per mode
                  (chain, independent) and direction found in the files; a
                  logarithmic axis when the reference engine is among them.
                  Independent rows are drawn at one thread (or the fewest the
                  files hold for that engine).
  speed-threads   only when the files hold independent runs on several thread
                  counts: blocks per second against threads, one line per
                  engine, direction and batch size, with the ideal line
                  (the fewest threads' figure times the thread count).
  speed-samples   the distribution of one implementation's samples (ns per
                  block of every timed run, as a violin with every sample
                  drawn as a dot), one row per mode, direction and thread count
                  the files hold for it; the implementation is --samples NAME,
                  by default the engine in use of the first file.

Every axis names its unit, every chart has a legend, and the title names the
CPU, the qel version and the date of the runs (the records' "cpu", "version"
and "date"; "version unknown" or "date unknown" when a record lacks them).
SVG text stays text (svg.fonttype none), so engine names can be searched.
Sizes: speed-engines 1000 px wide and 480 px high per direction, the others
900 x 520 px (at 100 dpi; the SVG gives the same size in points, 0.72 pt a px).

When several files hold the same row (engine, mode, direction, threads and
batch size), the first file's is drawn. A file that cannot be read or is not
a 'qel speed --json' record is an error naming it (exit status 1).

Example:
  build/release/cli/qel speed --impl all --json > chain.json
  build/release/cli/qel speed --impl all --mode independent --blocks 10000 --json > independent.json
  python3 scripts/plot_speed.py chain.json independent.json --out docs/figures/
"""

import argparse
import json
import math
import os
import sys

PROGRAM = "plot_speed.py"
DPI = 100
ENGINES_SIZE_PX = (1000, 480)  # the height is per direction drawn
OTHER_SIZE_PX = (900, 520)
COLOUR_CONSTANT_TIME = "#0072b2"
COLOUR_VARIABLE_TIME = "#e69f00"
MODE_ORDER = ("chain", "independent")
MODE_TITLES = {
    "chain": "chain (CipherBlock, each result the next key and message)",
    "independent": "independent blocks (CipherBlocks)",
}


class RecordError(Exception):
    """A file that cannot be read or is not a speed record."""


def fail(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    sys.exit(1)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def load_record(path):
    """Reads one record and returns its rows, each a dict with the fields
    the charts need (the row's own mode, direction and threads, or the top
    level's when the row has none)."""
    try:
        with open(path, encoding="utf-8") as stream:
            record = json.load(stream)
    except OSError as error:
        raise RecordError(f"{path}: {error.strerror}") from None
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise RecordError(f"{path}: not JSON ({error})") from None

    def bad(what):
        return RecordError(f"{path}: not a 'qel speed --json' record: {what}")

    if not isinstance(record, dict):
        raise bad("the top level is not an object")
    rows = record.get("implementations")
    if not isinstance(rows, list):
        raise bad('no "implementations" list')
    top_mode = record.get("mode")
    if top_mode not in MODE_ORDER:
        raise bad('"mode" is not "chain" or "independent"')
    top_direction = record.get("direction", 1)
    top_threads = record.get("threads", 1)
    blocks = record.get("blocks")
    if blocks is not None and (not isinstance(blocks, int) or isinstance(blocks, bool) or blocks < 1):
        raise bad('"blocks" is not a whole number from 1')
    engine = record.get("engine")
    in_use = engine.get("name") if isinstance(engine, dict) else None
    if not isinstance(in_use, str):
        raise bad('no "engine" object with a "name"')

    result = []
    for index, row in enumerate(rows):
        where = f'"implementations"[{index}]'
        if not isinstance(row, dict) or not isinstance(row.get("name"), str):
            raise bad(f"{where} has no \"name\"")
        ns = row.get("ns_per_block")
        if not isinstance(ns, dict) or not all(is_number(ns.get(k)) for k in ("median", "q1", "q3")):
            raise bad(f'{where} ({row["name"]}) has no "ns_per_block" with median, q1 and q3')
        mode = row.get("mode", top_mode)
        direction = row.get("direction", top_direction)
        threads = row.get("threads", top_threads)
        if mode not in MODE_ORDER:
            raise bad(f'{where} ({row["name"]}): "mode" is not "chain" or "independent"')
        if direction not in (0, 1):
            raise bad(f'{where} ({row["name"]}): "direction" is not 1 or 0')
        if not isinstance(threads, int) or isinstance(threads, bool) or threads < 1:
            raise bad(f'{where} ({row["name"]}): "threads" is not a whole number from 1')
        samples = row.get("samples_ns_per_block", [])
        if not isinstance(samples, list) or not all(is_number(s) for s in samples):
            raise bad(f'{where} ({row["name"]}): "samples_ns_per_block" is not a list of numbers')
        bps = row.get("blocks_per_second")
        result.append({
            "file": path,
            "name": row["name"],
            "constant_time": row.get("constant_time") is True,
            "mode": mode,
            "direction": direction,
            "threads": threads,
            "blocks": blocks,
            "median": float(ns["median"]),
            "q1": float(ns["q1"]),
            "q3": float(ns["q3"]),
            "blocks_per_second": float(bps) if is_number(bps) else 1e9 / float(ns["median"]),
            "samples": [float(s) for s in samples],
        })
    meta = {
        "cpu": record.get("cpu") if isinstance(record.get("cpu"), str) else None,
        "version": record.get("version") if isinstance(record.get("version"), str) else None,
        "date": record.get("date") if isinstance(record.get("date"), str) else None,
        "engine": in_use,
    }
    return meta, result


def first_of_each(rows, key):
    """The rows in order, without a later row whose key an earlier one has."""
    seen = set()
    kept = []
    for row in rows:
        k = key(row)
        if k not in seen:
            seen.add(k)
            kept.append(row)
    return kept


def row_key(row):
    return (row["name"], row["mode"], row["direction"], row["threads"], row["blocks"])


def title_of(metas, what):
    cpus = ", ".join(dict.fromkeys(m["cpu"] or "CPU unknown" for m in metas))
    versions = ", ".join(dict.fromkeys(
        "qel " + m["version"] if m["version"] else "version unknown" for m in metas))
    dates = sorted({m["date"].replace("T", " ").replace("Z", " UTC") for m in metas if m["date"]})
    if len(dates) > 1:
        dates = [dates[0] + " to " + dates[-1]]
    if any(m["date"] is None for m in metas):
        dates.append("date unknown")
    return f"{what}\n{cpus}; {versions}; {', '.join(dates)}"


def new_figure(plt, size_px, **kwargs):
    return plt.figure(figsize=(size_px[0] / DPI, size_px[1] / DPI), dpi=DPI,
                      layout="constrained", **kwargs)


def save(fig, out_dir, name):
    paths = []
    for extension in ("png", "svg"):
        path = os.path.join(out_dir, f"{name}.{extension}")
        # No date in the files, so that the same records give the same files.
        metadata = {"Date": None} if extension == "svg" else {"Software": None}
        fig.savefig(path, dpi=DPI, metadata=metadata)
        paths.append(path)
    return paths


def ns_label(value):
    return f"{value:,.0f} ns" if value >= 100 else f"{value:.1f} ns"


def legend_handles(mpatches, kinds):
    handles = []
    if True in kinds:
        handles.append(mpatches.Patch(color=COLOUR_CONSTANT_TIME, label="constant-time"))
    if False in kinds:
        handles.append(mpatches.Patch(color=COLOUR_VARIABLE_TIME, label="variable-time"))
    return handles


def draw_engines(plt, mpatches, rows, metas, out_dir):
    # Independent rows at one thread, or the fewest threads of that engine.
    fewest = {}
    for row in rows:
        key = (row["name"], row["mode"], row["direction"])
        fewest[key] = min(fewest.get(key, row["threads"]), row["threads"])
    rows = [r for r in rows if r["threads"] == fewest[(r["name"], r["mode"], r["direction"])]]
    rows = first_of_each(rows, lambda r: (r["name"], r["mode"], r["direction"]))

    modes = [m for m in MODE_ORDER if any(r["mode"] == m for r in rows)]
    directions = sorted({r["direction"] for r in rows}, reverse=True)
    names = first_of_each(rows, lambda r: r["name"])
    names = [r["name"] for r in names]
    logarithmic = "reference" in names

    # One scale for every panel, so that the modes compare at a glance; room
    # on the right for the figures.
    if logarithmic:
        low = 10 ** math.floor(math.log10(min(r["q1"] for r in rows)))
        high = max(r["q3"] for r in rows) * 5
    else:
        low, high = 0, max(r["q3"] for r in rows) * 1.2
    width, height = ENGINES_SIZE_PX
    fig = new_figure(plt, (width, height * len(directions)))
    axes = fig.subplots(len(directions), len(modes), sharey=True, squeeze=False)
    for d, direction in enumerate(directions):
        for m, mode in enumerate(modes):
            ax = axes[d][m]
            panel = {r["name"]: r for r in rows if r["mode"] == mode and r["direction"] == direction}
            y = list(range(len(names)))
            for i, name in enumerate(names):
                row = panel.get(name)
                if row is None:
                    continue
                colour = COLOUR_CONSTANT_TIME if row["constant_time"] else COLOUR_VARIABLE_TIME
                ax.barh(i, row["median"], color=colour, height=0.7)
                ax.errorbar(row["median"], i,
                            xerr=[[row["median"] - row["q1"]], [row["q3"] - row["median"]]],
                            fmt="none", ecolor="black", elinewidth=1.2, capsize=4)
                ax.annotate(ns_label(row["median"]), (max(row["q3"], row["median"]), i),
                            xytext=(6, 0), textcoords="offset points", va="center", fontsize=8)
            ax.set_yticks(y, names)
            if d == 0 and m == 0:
                ax.invert_yaxis()  # the axes share y: once for all
            if logarithmic:
                ax.set_xscale("log")
            ax.set_xlim(low, high)
            ax.set_xlabel("ns per block (median; whisker: q1 to q3)"
                          + (", logarithmic" if logarithmic else ""))
            threads = sorted({r["threads"] for r in panel.values()})
            blocks = sorted({r["blocks"] for r in panel.values() if r["blocks"] is not None})
            detail = []
            if blocks:
                detail.append(" or ".join(f"{b:,}" for b in blocks) + " blocks a run")
            if mode == "independent":
                detail.append(" or ".join(str(t) for t in threads)
                              + (" thread" if threads == [1] else " threads"))
            if len(directions) > 1 or direction != 1:
                detail.append(f"direction {direction}")
            ax.set_title(MODE_TITLES[mode] + "\n" + ", ".join(detail), fontsize=10)
            ax.grid(axis="x", which="both", alpha=0.3)
            ax.set_axisbelow(True)
    handles = legend_handles(mpatches, {r["constant_time"] for r in rows})
    handles.append(plt.Line2D([], [], color="black", marker="|", linestyle="-",
                              label="q1 to q3 of the runs"))
    # The fastest engines come first, so the top right corner is free.
    axes[0][-1].legend(handles=handles, loc="upper right", fontsize=8)
    fig.suptitle(title_of(metas, "qel speed: time per block of each engine"), fontsize=11)
    paths = save(fig, out_dir, "speed-engines")
    plt.close(fig)
    return paths


def draw_threads(plt, rows, metas, out_dir):
    rows = [r for r in rows if r["mode"] == "independent"]
    series = {}
    for row in rows:
        series.setdefault((row["name"], row["direction"], row["blocks"]), {}).setdefault(
            row["threads"], row)
    series = {k: v for k, v in series.items() if len(v) > 1}
    if not series:
        return []

    fig = new_figure(plt, OTHER_SIZE_PX)
    ax = fig.subplots()
    directions = {k[1] for k in series}
    top = 1
    for (name, direction, blocks), points in series.items():
        threads = sorted(points)
        bps = [points[t]["blocks_per_second"] / 1e6 for t in threads]
        label = name + (f", direction {direction}" if len(directions) > 1 else "")
        if blocks is not None:
            label += f", {blocks:,} blocks a run"
        base = f"{threads[0]} thread" + ("s" if threads[0] > 1 else "")
        # The speed-ups go into the legend, where no line can cover them.
        label += "".join(f"\n  {t} threads: {value / bps[0]:.2f}× {base}, "
                         f"{value / bps[0] * threads[0] / t:.0%} of ideal"
                         for t, value in zip(threads[1:], bps[1:]))
        line = ax.plot(threads, bps, marker="o", label=label)[0]
        per_thread = bps[0] / threads[0]
        ax.plot(threads, [per_thread * t for t in threads], linestyle="--",
                color=line.get_color(), alpha=0.7,
                label=f"ideal for {name}: {base} × threads" + (f"/{threads[0]}" if threads[0] > 1 else ""))
        top = max(top, threads[-1])
    ax.set_xticks(range(1, top + 1))
    ax.set_xlim(0.8, top + 0.2)
    ax.set_ylim(bottom=0)
    ax.set_xlabel("threads")
    ax.set_ylabel("million blocks per second (all threads)")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper left", fontsize=8)
    fig.suptitle(title_of(metas, "qel speed: independent blocks against threads"), fontsize=11)
    paths = save(fig, out_dir, "speed-threads")
    plt.close(fig)
    return paths


def draw_samples(plt, mine, metas, out_dir, name):
    order = {m: i for i, m in enumerate(MODE_ORDER)}
    mine.sort(key=lambda r: (order[r["mode"]], -r["direction"], r["threads"]))

    fig = new_figure(plt, OTHER_SIZE_PX)
    ax = fig.subplots()
    colour = COLOUR_CONSTANT_TIME if mine[0]["constant_time"] else COLOUR_VARIABLE_TIME
    labels = []
    for i, row in enumerate(mine):
        samples = row["samples"]
        # A violin needs two different values; with fewer only the dots show.
        if len(set(samples)) > 1:
            parts = ax.violinplot([samples], positions=[i], vert=False, widths=0.8,
                                  showextrema=False)
            for body in parts["bodies"]:
                body.set_facecolor(colour)
                body.set_alpha(0.35)
        jitter = [((k * 7919) % 13 - 6) / 40 for k in range(len(samples))]
        ax.scatter(samples, [i + j for j in jitter], s=14, color=colour, zorder=3)
        ax.plot([row["median"]] * 2, [i - 0.4, i + 0.4], color="black", linewidth=2, zorder=4)
        label = f"{row['mode']}, {row['threads']} thread" + ("s" if row["threads"] > 1 else "")
        if row["direction"] != 1 or len({r["direction"] for r in mine}) > 1:
            label += f", direction {row['direction']}"
        if row["blocks"] is not None:
            label += f"\n{row['blocks']:,} blocks, {len(samples)} runs"
        labels.append(label)
    ax.set_yticks(range(len(mine)), labels)
    ax.invert_yaxis()
    ax.set_xlabel("ns per block of each timed run")
    ax.grid(axis="x", alpha=0.3)
    ax.legend(handles=[
        plt.Line2D([], [], color=colour, marker="o", linestyle="none", label="one run"),
        plt.Line2D([], [], color="black", linewidth=2, label="median"),
    ], loc="lower right", fontsize=8)
    kind = "constant-time" if mine[0]["constant_time"] else "variable-time"
    fig.suptitle(title_of(metas, f"qel speed: the runs of {name} ({kind})"), fontsize=11)
    paths = save(fig, out_dir, "speed-samples")
    plt.close(fig)
    return paths


def main():
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description=__doc__.split("\n", 1)[0],
        epilog=__doc__.split("\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="+", metavar="FILE.json",
                        help="records written by 'qel speed --json'")
    parser.add_argument("--out", default=".", metavar="DIR",
                        help="folder for the PNG and SVG files (made if missing; default: .)")
    parser.add_argument("--samples", metavar="NAME",
                        help="the implementation whose samples are drawn "
                             "(default: the engine in use of the first file)")
    args = parser.parse_args()

    metas, rows = [], []
    for path in args.files:
        try:
            meta, file_rows = load_record(path)
        except RecordError as error:
            fail(str(error))
        metas.append(meta)
        rows.extend(file_rows)
    if not rows:
        fail("the files hold no implementation rows")
    rows = first_of_each(rows, row_key)
    sampled = args.samples or metas[0]["engine"]
    samples = [r for r in rows if r["name"] == sampled and r["samples"]]
    if not samples:
        held = ", ".join(sorted({r["name"] for r in rows if r["samples"]}))
        fail(f'no samples of an implementation named "{sampled}" in the files (they hold: {held})')

    try:
        import matplotlib
    except ImportError:
        fail(f"matplotlib is not installed for {sys.executable} "
             "(on Debian: apt-get install python3-matplotlib)")
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"
    matplotlib.rcParams["svg.hashsalt"] = "qel"
    import matplotlib.patches as mpatches
    import matplotlib.pyplot as plt

    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        fail(f"--out {args.out}: {error.strerror}")
    written = draw_engines(plt, mpatches, rows, metas, args.out)
    written += draw_threads(plt, rows, metas, args.out)
    written += draw_samples(plt, samples, metas, args.out, sampled)
    for path in written:
        print(path)


if __name__ == "__main__":
    main()
