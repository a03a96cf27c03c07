#!/usr/bin/env python3
"""scale-report.py [--in-page] RESULTS: the tables of bench/scale's measurements, in
Markdown.

Medians of the rounds; every ratio is against tar -xf (or tar -cf) of the same tree,
measured in the same rounds. With --in-page (bench/run's page, which names the commit
once for all of its rows) the commit is left out.
"""
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402  (the pty_drive report reader is shared)

MIB = 1024 * 1024
FADE = 64 / 70  # one fade: 64 steps at the retraces of a 70 Hz display
CONTENDERS = [
    ("installer", "installer (separation + extraction)"),
    ("extract", "installer --extract DIR (whole run)"),
    ("makeself-nocomp", "makeself --nocomp"),
    ("makeself-gzip", "makeself (gzip)"),
    ("7z-sfx", "7-Zip SFX (7zCon, stored)"),
]


def read_pairs(path):
    out = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) == 2 and w[1] != "fail":
                out.setdefault(w[0], []).append(float(w[1]))
    return out


def read_one(path):
    with open(path) as f:
        return f.read().strip()


def read_drive(path):
    return report.read_drive(path, require_success=False)


def describe(case, results):
    shape, _, n = case.partition("-")
    files = int(read_one(os.path.join(results, case + ".files")))
    folders = int(read_one(os.path.join(results, case + ".folders")))
    size = int(read_one(os.path.join(results, case + ".bytes"))) / MIB
    if shape == "size":
        return "%s MiB, %d files, %d folders" % (n, files, folders)
    where = ("one folder" if shape == "flat"
             else "%d sibling folders" % (folders - 1) if shape == "siblings"
             else "%d folders" % folders)
    return "%d files in %s (%.0f MiB)" % (files, where, size)


def main():
    args = sys.argv[1:]
    in_page = bool(args) and args[0] == "--in-page"
    if in_page:
        args = args[1:]
    results = args[0]
    meta = {}
    for line in open(os.path.join(results, "scale-machine.txt")):
        k, _, v = line.strip().partition(" ")
        meta[k] = v
    cases = meta["cases"].split()
    out = []
    took = ("; this part of the run took %s s" % meta["seconds"]) if "seconds" in meta else ""
    if in_page:
        out.append("%s rounds per case, medians%s." % (meta["runs"], took))
    else:
        out.append("Commit %s; %s rounds per case, medians%s." % (meta["commit"], meta["runs"], took))
    out.append("")
    out.append("**Installing: seconds, and the ratio to `tar -xf` of the same tree in the same rounds**")
    out.append("")
    head = "| Package | `tar -xf` | " + " | ".join(name for _, name in CONTENDERS) + " | memory at the final key: RssAnon + RssFile |"
    out.append(head)
    out.append("|" + "---|" * (len(CONTENDERS) + 3))
    worst = {}
    for case in cases:
        t = read_pairs(os.path.join(results, case + ".times.txt"))
        tar = statistics.median(t["tar"])
        cells = []
        for key, _ in CONTENDERS:
            if key not in t:
                cells.append("failed")
                continue
            m = statistics.median(t[key])
            cells.append("%.3f s (%.2f)" % (m, m / tar))
            worst[key] = max(worst.get(key, 0), m / tar)
        # Memory at the final key of the interactive runs (medians), the file table beside.
        peaks = []
        i = 1
        while os.path.exists(os.path.join(results, "%s.install.%d" % (case, i))):
            p = read_drive(os.path.join(results, "%s.install.%d" % (case, i))).get("peak", {}).get(4)
            if p:
                peaks.append(p)
            i += 1
        rss_text = ""
        listing_path = os.path.join(results, case + ".list.json")
        if peaks and os.path.exists(listing_path):
            with open(listing_path) as f:
                listing = json.load(f)
            table = 4384 + 128 * len(listing["entries"])  # the descriptor, without the zeros behind it
            rss_text = "%.0f + %.0f KiB (table %d KiB)" % (
                statistics.median(p[1] for p in peaks), statistics.median(p[2] for p in peaks),
                round(table / 1024))
        out.append("| %s | %.3f s | %s | %s |" % (describe(case, results), tar, " | ".join(cells), rss_text))
    out.append("")
    goal = worst.get("installer", 0)
    out.append(
        "Largest installer / tar ratio over all packages: **%.2f** (goal: at most 1.2 at every size "
        "and file count, 1.3 for 20,000 and 50,000 files in one folder)." % goal)
    out.append("")
    out.append(
        "Largest `--extract` / tar ratio over all packages: **%.2f** (goal: at most 1.0)."
        % worst.get("extract", 0))
    out.append("")
    out.append("**Building: `mkinstaller` against `tar -cf` of the same tree**")
    out.append("")
    out.append("| Package | `tar -cf` | `mkinstaller` | ratio |")
    out.append("|---|---|---|---|")
    for case in cases:
        b = read_pairs(os.path.join(results, case + ".build.txt"))
        tar = statistics.median(b["tar-cf"])
        mk = statistics.median(b["mkinstaller"])
        out.append("| %s | %.3f s | %.3f s | %.2f |" % (describe(case, results), tar, mk, mk / tar))
    out.append("")

    runs = [
        ("term-24bit", "24-bit colour (xterm-256color, COLORTERM=truecolor)"),
        ("term-256", "256 colours (xterm-256color)"),
        ("term-16", "16 colours (xterm)"),
        ("term-slow-30000", "24-bit over a 30 KB/s link"),
        ("term-slow-10000", "24-bit over a 10 KB/s link"),
        ("term-ownblink", "256 colours, the device's own blinking (rxvt-unicode-256color)"),
    ]
    seen = {}
    if any(os.path.exists(os.path.join(results, key + ".txt")) for key, _ in runs):
        out.append("**Terminal: the example installer's whole run, its viewer included**")
        out.append("")
        out.append("| Run | bytes | frames | prompt shown after | one fade (first frame to the prompt, / 2) | wakeups at the prompt |")
        out.append("|---|---|---|---|---|---|")
    for key, name in runs:
        path = os.path.join(results, key + ".txt")
        if not os.path.exists(path):
            continue
        r = read_drive(path)
        if r["status"] != "0" or 1 not in r["steps"]:
            out.append("| %s | failed (%s) | | | | |" % (name, r["status"]))
            continue
        prompt = r["steps"][1][0]
        frames = r["marks"].get("frame", [])
        # The first fade out and in end where the prompt shows; the first frame begins them.
        fade = (prompt - frames[0][0]) / 2 if frames else prompt / 2
        w = r["wakeups"].get(1)
        wake = w[0] / w[1] if w else None
        seen[key] = (r["bytes"], prompt, fade, wake)
        out.append("| %s | %d (%d KiB) | %d | %.2f s | %.3f s (%+.0f%%) | %s |" % (
            name, r["bytes"], r["bytes"] // 1024, len(frames), prompt, fade, (fade / FADE - 1) * 100,
            "%.1f /s" % wake if wake is not None else ""))
    out.append("")
    if seen:
        out.append("Goals of these runs:")
        out.append("")

        def verdict(ok):
            return "met" if ok else "**missed**"

        if "term-24bit" in seen:
            b = seen["term-24bit"][0]
            out.append("- the whole run to a 24-bit terminal: %d KiB (at most 512 KiB): %s" % (
                b // 1024, verdict(b <= 512 * 1024)))
        if "term-slow-30000" in seen:
            _, prompt, fade, _ = seen["term-slow-30000"]
            out.append("- over a 30 KB/s link the prompt after %.2f s (within 3 s of the start): %s; "
                       "one fade %.3f s (0.91 s ± 10%%): %s" % (
                           prompt, verdict(prompt <= 3.0), fade, verdict(abs(fade / FADE - 1) <= 0.1)))
        wakes = [(v[3], k) for k, v in seen.items() if v[3] is not None]
        if wakes:
            most = max(wakes)
            label = dict(runs)[most[1]]
            out.append("- wakeups at the destination prompt's key wait: at most %.1f a second (%s; at "
                       "most 10 a second): %s" % (most[0], label, verdict(most[0] <= 10)))
    out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
