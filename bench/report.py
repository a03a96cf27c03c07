#!/usr/bin/env python3
"""report.py [--document] RESULTS WORK: the table of bench/run's measurements.

Reads what bench/run left in RESULTS (pty_drive reports, hyperfine's JSON, GNU time's
figures, gdb's allocation counts) and prints one Markdown table of medians and ratios;
with --document, the whole of docs/benchmarks.md around it.
"""
import json
import re
import os
import statistics
import sys

MIB = 1024 * 1024
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
FADE_GOAL = 64 / 70  # 64 steps, each at a retrace of a 70 Hz display
RSS_PAGES = 4  # "the same within a few pages"


def read_drive(path, require_success=True):
    """A pty_drive report: steps, cpu, peaks, wakeups, marks, bytes, status; a run that did
    not end with status 0 ends the report unless require_success is False."""
    r = {"steps": {}, "cpu": {}, "peak": {}, "wakeups": {}, "marks": {}, "bytes": None,
         "status": None}
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "step":
                r["steps"][int(w[1])] = (float(w[3]), float(w[5]))
            elif w[0] == "cpu":
                r["cpu"][int(w[1])] = (float(w[2]), float(w[3]), float(w[4]))
            elif w[0] == "peak":
                r["peak"][int(w[1])] = (int(w[2]), int(w[3]), int(w[4]) if len(w) > 4 else -1)
            elif w[0] == "wakeups":
                r["wakeups"][int(w[1])] = (int(w[2]), float(w[3]))
            elif w[0] == "mark":
                r["marks"].setdefault(w[1], []).append((float(w[2]), int(w[3])))
            elif w[0] == "bytes":
                r["bytes"] = int(w[1])
            elif w[0] == "status":
                r["status"] = " ".join(w[1:])
    if require_success and r["status"] != "0":
        sys.exit("report: %s: the run ended with status %s" % (path, r["status"]))
    return r


def numbered(results, prefix, suffix):
    out = []
    i = 1
    while os.path.exists(os.path.join(results, "%s.%d.%s" % (prefix, i, suffix))):
        out.append(os.path.join(results, "%s.%d.%s" % (prefix, i, suffix)))
        i += 1
    return out


def read_number(path):
    with open(path) as f:
        return int(f.read().split()[-1])


def read_counts(path):
    counts = {}
    meta = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) == 4:
                counts[w[0]] = (int(w[1]), int(w[2]), int(w[3]))
            elif len(w) == 2:
                meta[w[0]] = w[1]
    return counts, meta


def fades(run):
    """The fade pairs of one run: runs of frames that follow each other within 30 ms
    (a fade out and the fade in after it are back to back, one frame per retrace)."""
    ends = sorted(o for _, o in run["marks"].get("frame_end", []))
    frames = []
    for t, start in run["marks"].get("frame", []):
        end = next((e for e in ends if e > start), None)
        if end is not None:
            frames.append((t, end + len("\x1b[?2026l") - start))
    groups, current = [], []
    for f in frames:
        if current and f[0] - current[-1][0] > 0.030:
            groups.append(current)
            current = []
        current.append(f)
    if current:
        groups.append(current)
    return [g for g in groups if len(g) >= 40]


def listings_entry_count(results):
    """The number of entries of the 256 MiB package's table, from mkinstaller's listing."""
    path = os.path.join(results, "list-big.json")
    try:
        with open(path) as f:
            return len(json.load(f)["entries"])
    except (OSError, ValueError, KeyError):
        return 0


def minutes(text):
    try:
        n = int(text)
    except (TypeError, ValueError):
        return "?"
    return "%d min %02d s" % (n // 60, n % 60)


def scale_section(results):
    """bench/scale's tables with how to read them, when it ran in this run."""
    path = os.path.join(results, "scale", "page.md")
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return SCALE_DOCUMENT + "\n" + f.read()


def seconds(x):
    return "%.3f s" % x


def duration(x):
    return "%.1f ms" % (x * 1000) if x < 0.1 else seconds(x)


def spread(values, fmt):
    return "%s – %s" % (fmt(min(values)), fmt(max(values)))


def descriptor_bytes(listing):
    """The descriptor's length (the zeros up to the archive's page are not part of it).
    Format 4: the header, the picture and the extension, 4,640 bytes, and a record of 27
    bytes and the name and target per entry. A name or a hard link's target is code page
    437, one byte a character (the listing shows it in UTF-8); a symbolic link's target is
    the host's bytes as they are. Formats 2 and 3: 4,384 bytes and 128 per entry."""
    entries = listing["entries"]
    if listing.get("format_version", 4) < 4:
        return 4384 + 128 * len(entries)

    def target_bytes(e):
        target = e.get("target", "")
        return len(target.encode("utf-8")) if e["kind"] == "symlink" else len(target)

    return 4640 + sum(27 + len(e["name"]) + target_bytes(e) for e in entries)


def size_rows(results, listings, row):
    """The size rows: the stub, the example installer, the stub's sections. `listings`
    holds the example's `--list --json` and another package's ("big"), whose descriptor
    must begin where the stub ends."""
    s4 = "Size"
    size = read_number(os.path.join(results, "size.txt"))
    listing = listings["example"]
    stub = read_number(os.path.join(results, "stub-size.txt"))
    row(s4, "installer stub (the program mkinstaller carries, stripped)", "%d bytes" % stub,
        "", "same for every package", listings["big"]["descriptor_position"] == stub)
    descriptor = descriptor_bytes(listing)
    proper = listing["descriptor_position"] + descriptor
    row(s4, "example installer: executable proper (stub + descriptor)",
        "%d bytes" % proper,
        "descriptor: %d bytes; the archive begins at %d" % (descriptor, listing["archive_position"]),
        "<= 80 KiB (never > 96 KiB)", proper <= 80 * 1024)
    row(s4, "example installer: whole file (with its archive)", "%d bytes" % size,
        "archive: %d bytes" % listing["archive_length"])
    sections = {}
    with open(os.path.join(results, "sections.txt")) as f:
        for line in f:
            w = line.split()
            if len(w) >= 2 and w[0].startswith(".") and w[1].isdigit():
                sections[w[0]] = int(w[1])
    code = sum(v for k, v in sections.items() if k.startswith(".text"))
    row(s4, "stub code (.text) / static data (.data, .bss)", "%d / %d + %d bytes" % (
        code, sections.get(".data", 0), sections.get(".bss", 0)))
    # Each machine's stub and what its bytes are (bench/stub_parts).
    parts_file = os.path.join(results, "stub-parts.json")
    if os.path.exists(parts_file):
        order = ["x86_64", "aarch64", "armhf", "i386"]
        with open(parts_file) as f:
            stubs = sorted((json.loads(l) for l in f if l.strip()),
                           key=lambda p: order.index(p["machine"]) if p["machine"] in order else 9)
        for p in stubs:
            # With both archive decoders: 96 KiB on x86-64, as on every other machine.
            goal = 96 * 1024
            row(s4, "stub for %s (stripped)" % p["machine"], "%d bytes" % p["stub"],
                "%.1f KiB" % (p["stub"] / 1024), "<= %d KiB" % (goal // 1024), p["stub"] <= goal)
            row(s4, "stub for %s: installer / C library / start-up and libgcc / headers and "
                "alignment" % p["machine"],
                "%d / %d / %d / %d bytes" % (p["installer"], p["c_library"], p["runtime"],
                                             p["headers_and_alignment"]),
                "zero-filled memory: installer %d, C library %d bytes" % (
                    p["zeros_installer"], p["zeros_c_library"]))


def replace_size_rows(results, page, commit):
    """Writes new size rows into the table of an earlier page, leaving every other row,
    and says below the page's commit line which commit they are from."""
    listings = {}
    for kind in ("example", "big"):
        with open(os.path.join(results, "list-%s.json" % kind)) as f:
            listings[kind] = json.load(f)
    rows = []

    def row(section, name, median, spread_text="", goal="", ok=None):
        verdict = "" if ok is None else ("met" if ok else "**missed**")
        rows.append("| %s | %s | %s | %s | %s |" % (name, median, spread_text, goal, verdict))

    size_rows(results, listings, row)
    with open(page) as f:
        lines = f.read().split("\n")
    header = next(i for i, l in enumerate(lines) if l.startswith("| **Size"))
    page_commit = next((m.group(1) for m in (re.match(r"Commit (.+?)(?:, measured|;)", l)
                                              for l in lines) if m), "?")
    # Rows of another commit than the page's say so in their own heading.
    if commit == page_commit:
        lines[header] = "| **Size** | | | | |"
    else:
        lines[header] = ("| **Size: measured alone at commit %s (`BENCH_ONLY=size bench/run`), "
                         "not at the page's commit %s** | | | | |" % (commit, page_commit))
    start = header + 1
    end = start
    while end < len(lines) and lines[end].startswith("| ") and not lines[end].startswith("| **"):
        end += 1
    lines[start:end] = rows
    note = ("The size rows alone were measured again at commit %s (`BENCH_ONLY=size bench/run`); "
            "every other row is from commit %s." % (commit, page_commit))
    lines = [l for l in lines if not l.startswith("The size rows alone were measured again")]
    if commit != page_commit:
        at = next(i for i, l in enumerate(lines) if l.startswith("Commit "))
        lines.insert(at + 1, note)
    with open(page, "w") as f:
        f.write("\n".join(lines))


GOAL_PACKAGES = ["example", "big", "flat-20000", "spread-20000"]


def memory_packages(results, big):
    """Per package: entries, the table's bytes, and the medians at the final key of
    RssAnon, RssFile and maxrss, with the table's bytes taken out of the last two. The
    20,000- and 50,000-file packages come from bench/scale's runs, when it ran."""
    out = []

    def add(key, label, short, listing_path, reports, rss_files):
        if not reports or not os.path.exists(listing_path):
            return
        with open(listing_path) as f:
            listing = json.load(f)
        table = descriptor_bytes(listing)
        peaks = [r["peak"][4] for r in reports if 4 in r["peak"]]
        maxrss = [read_number(p) for p in rss_files]
        if not peaks or not maxrss:
            return
        t = table / 1024
        out.append({
            "key": key, "label": label, "short": short, "entries": len(listing["entries"]),
            "table": table, "runs": len(peaks),
            "anon": statistics.median(p[1] for p in peaks),
            "anon_spread": (min(p[1] for p in peaks), max(p[1] for p in peaks)),
            "file": statistics.median(p[2] for p in peaks),
            "file_less": statistics.median(p[2] for p in peaks) - t,
            "hwm": statistics.median(p[0] for p in peaks),
            "hwm_less": statistics.median(p[0] for p in peaks) - t,
            "maxrss": statistics.median(maxrss), "maxrss_low": min(maxrss),
            "maxrss_less": min(maxrss) - t,
        })

    add("example", "example package (without its viewer)", "example",
        os.path.join(results, "list-example-noviewer.json"),
        [read_drive(p) for p in numbered(results, "rss-example", "txt")],
        numbered(results, "example", "rss"))
    add("big", "256 MiB package", "256 MiB", os.path.join(results, "list-big.json"), big,
        numbered(results, "big", "rss"))
    add("tiny", "256 MiB table, files of 1/4096 the size", "1/4096",
        os.path.join(results, "list-tiny.json"),
        [read_drive(p) for p in numbered(results, "rss-tiny", "txt")],
        numbered(results, "tiny", "rss"))
    scale = os.path.join(results, "scale")
    for case in ("flat-20000", "spread-20000", "flat-50000", "spread-50000"):
        reports, rss_files = [], []
        i = 1
        while os.path.exists(os.path.join(scale, "%s.install.%d" % (case, i))):
            reports.append(read_drive(os.path.join(scale, "%s.install.%d" % (case, i))))
            rss_files.append(os.path.join(scale, "%s.install.%d.rss" % (case, i)))
            i += 1
        shape, _, n = case.partition("-")
        where = "in one folder" if shape == "flat" else "spread over folders"
        add(case, "%s files %s" % ("{:,}".format(int(n)), where),
            "%sk %s" % (int(n) // 1000, shape), os.path.join(scale, case + ".list.json"), reports,
            rss_files)
    return out


def memory_table(memory):
    """The memory figures of every package, in KiB, with the table's bytes taken out."""
    lines = ["| Package | entries | table (4,640 + 27 per entry + its names) | RssAnon | RssFile | RssFile − table "
             "| VmHWM − table | maxrss (lowest) − table |", "|---|---|---|---|---|---|---|---|"]
    for m in memory:
        lines.append("| %s | %d | %d bytes (%.1f KiB) | %.0f (%d – %d) | %.0f | %.0f | %.0f | %.0f |" % (
            m["label"], m["entries"], m["table"], m["table"] / 1024, m["anon"], m["anon_spread"][0],
            m["anon_spread"][1], m["file"], m["file_less"], m["hwm_less"], m["maxrss_less"]))
    return "\n".join(lines) + "\n"


def main():
    args = sys.argv[1:]
    if args and args[0] == "--size-rows":
        replace_size_rows(args[1], args[2], args[3])
        return
    document = args and args[0] == "--document"
    if document:
        args = args[1:]
    results, work = args
    rows = []  # (section, name, median, spread, goal, verdict)

    def row(section, name, median, spread_text="", goal="", ok=None):
        verdict = "" if ok is None else ("met" if ok else "**missed**")
        rows.append((section, name, median, spread_text, goal, verdict))

    # 1. throughput
    with open(os.path.join(results, "tar.json")) as f:
        hf = {r["command"]: r for r in json.load(f)["results"]}
    tar_times = hf["tar"]["times"]
    floor_times = hf["cp+tar"]["times"]
    tar = statistics.median(tar_times)
    floor = statistics.median(floor_times)
    big = [read_drive(p) for p in numbered(results, "big", "txt")]
    separation = [r["steps"][1][0] for r in big]
    extraction = [r["steps"][4][0] - r["steps"][3][1] for r in big]
    work_times = [s + e for s, e in zip(separation, extraction)]
    inst = statistics.median(work_times)
    archive = os.path.getsize(os.path.join(work, "tree.tar"))
    tree_bytes = sum(
        os.path.getsize(os.path.join(d, n)) for d, _, ns in os.walk(os.path.join(work, "tree")) for n in ns)
    s1 = "Install throughput (%.0f MiB, %d files, 2 folders)" % (
        tree_bytes / MIB, sum(len(ns) for _, _, ns in os.walk(os.path.join(work, "tree"))))
    row(s1, "`tar -xf` of an uncompressed tar", seconds(tar), spread(tar_times, seconds))
    row(s1, "floor: `cp` of the tar, `tar -xf` of the copy, `rm` of it", seconds(floor),
        spread(floor_times, seconds))
    row(s1, "installer: separation (start → first message)", seconds(statistics.median(separation)),
        spread(separation, seconds))
    row(s1, "installer: extraction (key → \"done!\" shown)", seconds(statistics.median(extraction)),
        spread(extraction, seconds))
    row(s1, "installer: separation + extraction", seconds(inst), spread(work_times, seconds))
    row(s1, "installer throughput", "%.0f MiB/s" % (tree_bytes / MIB / inst))
    row(s1, "ratio installer / tar", "%.2f" % (inst / tar), "", "≤ 2.0", inst / tar <= 2.0)
    row(s1, "ratio installer / floor", "%.2f" % (inst / floor), "", "1.0 = as fast as two copies")
    if "extract" in hf:
        extract_times = hf["extract"]["times"]
        extract = statistics.median(extract_times)
        row(s1, "`installer --extract DIR` (no screen; the archive checked, then written)",
            seconds(extract), spread(extract_times, seconds))
        row(s1, "ratio --extract / tar", "%.2f" % (extract / tar), "", "≤ 2.0", extract / tar <= 2.0)
    before_runs = [read_drive(p) for p in numbered(results, "before", "txt")]
    after_runs = [read_drive(p) for p in numbered(results, "after", "txt")]
    before_commit = "?"
    if before_runs:
        with open(os.path.join(results, "before.commit")) as f:
            before_commit = f.read().strip()
        with open(os.path.join(results, "before.subject")) as f:
            row(s1, "compared with commit %s" % before_commit, "“%s”" % f.read().strip())
        def compare_times(what, b, a):
            """The earlier commit's times, this tree's, and their difference."""
            row(s1, "%s, commit %s (runs alternating with the next row)" % (what, before_commit),
                seconds(statistics.median(b)), spread(b, seconds))
            row(s1, "%s, this tree (runs alternating with the row above)" % what,
                seconds(statistics.median(a)), spread(a, seconds))
            row(s1, "%s time, this tree against commit %s" % (what, before_commit),
                "%+.1f %%" % (100 * (statistics.median(a) / statistics.median(b) - 1)),
                "lowest runs: %+.1f %%" % (100 * (min(a) / min(b) - 1)))

        compare_times("extraction", [r["steps"][4][0] - r["steps"][3][1] for r in before_runs],
                      [r["steps"][4][0] - r["steps"][3][1] for r in after_runs])

        def cpu(path):
            with open(path) as f:
                user, system = f.read().split()[-2:]
            return float(user) + float(system)

        cb = [cpu(p) for p in numbered(results, "before", "cpu")]
        ca = [cpu(p) for p in numbered(results, "after", "cpu")]
        row(s1, "processor time of a whole run (utime+stime), commit %s" % before_commit,
            seconds(statistics.median(cb)), spread(cb, seconds))
        row(s1, "processor time of a whole run (utime+stime), this tree",
            seconds(statistics.median(ca)), spread(ca, seconds))
        cpu_change = statistics.median(ca) / statistics.median(cb) - 1
        row(s1, "processor time, this tree against commit %s" % before_commit,
            "%+.1f %%" % (100 * cpu_change), "", "at most a few per cent more", cpu_change <= 0.05)
        compare_times("separation", [r["steps"][1][0] for r in before_runs],
                      [r["steps"][1][0] for r in after_runs])

    # 1b. the terminal while the files are written
    def unpacking(r):
        """Bytes and frames sent from the release panel's frame to the final one."""
        start = r["marks"]["panel"][0][1]
        end = r["marks"]["done"][0][1]
        frames = [o for _, o in r["marks"].get("frame", []) if start < o < end]
        return end - start, len(frames)

    entries = listings_entry_count(results)
    s1b = "Terminal while unpacking (the 256 MiB package, %d entries, TERM=xterm-256color, COLORTERM=truecolor)" % entries
    for label, runs_ in (("this tree", big), ("commit %s" % before_commit, before_runs)):
        # Runs of an earlier commit whose stream lacks the marks are left out.
        runs_ = [r for r in runs_ if "panel" in r["marks"] and "done" in r["marks"]]
        if not runs_:
            continue
        sent = [unpacking(r) for r in runs_]
        row(s1b, "bytes sent from the release panel to \"done!\", %s" % label,
            "%d" % statistics.median(s for s, _ in sent), spread([s for s, _ in sent], str))
        row(s1b, "frames sent in between, %s" % label,
            "%d" % statistics.median(f for _, f in sent), spread([f for _, f in sent], str),
            "≤ 70 a second" if runs_ is big else "")

    # 2. memory
    s2 = "Memory"
    for label, name in (("example package", "alloc-example.txt"), ("256 MiB package", "alloc-big.txt")):
        counts, meta = read_counts(os.path.join(results, name))
        program = sum(v[1] for k, v in counts.items() if k != "free")
        frees = counts["free"][1]
        startup = sum(v[0] for k, v in counts.items() if k != "free")
        # With the symbol table read, a function the linker left out cannot have been called.
        sound = meta.get("symbols") == "yes"
        row(s2, "heap allocations in a whole run, %s (gdb)" % label,
            "%d (and %d frees)" % (program, frees),
            "C library start-up: %d" % startup, "0", program == 0 and frees == 0 and sound)
    listings = {}
    for kind in ("example", "big", "tiny"):
        with open(os.path.join(results, "list-%s.json" % kind)) as f:
            listings[kind] = json.load(f)
    memory = memory_packages(results, big)
    by_key = {m["key"]: m for m in memory}
    # Memory must not depend on file sizes: the 256 MiB package against its twin with the
    # same table and files of 1/4096 the size.
    if "big" in by_key and "tiny" in by_key:
        b, t = by_key["big"], by_key["tiny"]
        da, df = b["anon"] - t["anon"], b["file"] - t["file"]
        row(s2, "difference due to file sizes (256 MiB − 1/4096): RssAnon / RssFile",
            "%+.0f / %+.0f KiB" % (da, df), "maxrss %+d KiB (lowest runs)" % (b["maxrss_low"] - t["maxrss_low"]),
            "within %d pages" % RSS_PAGES, max(abs(da), abs(df)) <= RSS_PAGES * PAGE_KIB)
    # The goal: the same for the example, 256 MiB and 20,000-file packages, apart from
    # the table itself (which the installer maps from its own file: file pages).
    goal_set = [by_key[k] for k in GOAL_PACKAGES if k in by_key]
    missing = [k for k in GOAL_PACKAGES if k not in by_key]
    names = " / ".join(m["short"] for m in goal_set)

    def spread_row(what, field, judged):
        values = [(m[field], m["short"]) for m in goal_set]
        hi, lo = max(values), min(values)
        d = hi[0] - lo[0]
        row(s2, "%s: largest − smallest of %s" % (what, names),
            "%+.0f KiB (%+.0f pages)" % (d, d / PAGE_KIB) if abs(d) != PAGE_KIB else "%+.0f KiB (%+.0f page)" % (d, d / PAGE_KIB),
            "largest %s (%.0f KiB), smallest %s (%.0f KiB)" % (hi[1], hi[0], lo[1], lo[0]),
            "within %d pages" % RSS_PAGES if judged else "(beside)",
            (d <= RSS_PAGES * PAGE_KIB and not missing) if judged else None)

    if len(goal_set) >= 2:
        spread_row("anonymous memory at the final key (RssAnon)", "anon", True)
        spread_row("file pages at the final key, the table taken out (RssFile − table)", "file_less", True)
        spread_row("peak resident set at the final key, the table taken out (VmHWM − table)", "hwm_less", False)
        spread_row("peak resident set of the whole run, the table taken out (maxrss − table, lowest runs)",
                   "maxrss_less", False)
    if missing:
        row(s2, "packages of the memory goal not measured", ", ".join(missing), "", "", False)

    # 3. terminal
    s3 = "Terminal (example installer, TERM=xterm-256color, COLORTERM=truecolor)"
    term = [read_drive(p) for p in numbered(results, "term", "txt")]
    whole = [r["bytes"] for r in term]
    until_viewer = [r["marks"]["normal_screen"][0][1] for r in term if "normal_screen" in r["marks"]]
    kib = lambda v: "%.0f KiB" % (v / 1024)
    row(s3, "bytes, whole run up to the viewer's start", kib(statistics.median(until_viewer)),
        spread(until_viewer, kib))
    row(s3, "bytes, whole run with the viewer's own output", kib(statistics.median(whole)), spread(whole, kib))
    pairs = [g for r in term for g in fades(r)]
    frame_bytes = [size for g in pairs for _, size in g]
    per_fade = [(g[-1][0] - g[0][0]) / 2 for g in pairs]
    frames_per_pair = [len(g) for g in pairs]
    steps = [b[0] - a[0] for g in pairs for a, b in zip(g, g[1:])]
    if pairs:
        row(s3, "bytes per fade frame", "%.0f" % statistics.median(frame_bytes),
            spread(frame_bytes, lambda v: "%d" % v))
        row(s3, "frames per fade out + fade in", "%.0f" % statistics.median(frames_per_pair),
            spread(frames_per_pair, lambda v: "%d" % v), "<= 128 steps (a step that changes nothing sends nothing)")
        row(s3, "time between fade frames", "%.1f ms" % (1000 * statistics.median(steps)), "",
            "14.3 ms (70 Hz)")
        # The first pair runs from the first frame to the destination prompt (step 2):
        # its last steps may change nothing and send no frame, so its frames alone
        # would understate it.
        first_pair = [(r["steps"][2][0] - r["marks"]["frame"][0][0]) / 2
                      for r in term if 2 in r["steps"] and r["marks"].get("frame")]
        d = statistics.median(first_pair)
        row(s3, "fade duration (first frame to the prompt, / 2)", seconds(d), spread(first_pair, seconds),
            "%.2f s ± 10%%" % FADE_GOAL, abs(d - FADE_GOAL) <= 0.1 * FADE_GOAL)
    else:
        row(s3, "fades", "none found", "", "", False)
    for step, label in ((2, "destination prompt"), (3, "release panel")):
        ticks = [100 * r["cpu"][step][0] / r["cpu"][step][2] for r in term if step in r["cpu"]]
        sched = [100 * r["cpu"][step][1] / r["cpu"][step][2] for r in term if step in r["cpu"]]
        if ticks:
            wall = statistics.median(r["cpu"][step][2] for r in term if step in r["cpu"])
            m = statistics.median(ticks)
            row(s3, "CPU while waiting at the %s (%.0f s, utime+stime)" % (label, wall), "%.2f %%" % m,
                "run time (schedstat): %.3f %%" % statistics.median(sched), "< 1 % of a core", m < 1.0)
        wakes = [r["wakeups"][step][0] / r["wakeups"][step][1] for r in term if step in r["wakeups"]]
        if wakes:
            w = statistics.median(wakes)
            row(s3, "wakeups while waiting at the %s" % label, "%.1f /s" % w,
                spread(wakes, lambda v: "%.1f" % v), "≤ 10 a second", w <= 10)

    probe_path = os.path.join(results, "terminal_cost.txt")
    probe_text = open(probe_path).read() if os.path.exists(probe_path) else ""
    s3p = "Terminal device alone (`bench/terminal_cost`, terminal probe, one run)"
    m = re.search(r"fade out and in: (\d+) frames, (\d+) bytes, (\d+) bytes per frame", probe_text)
    if m:
        row(s3p, "bytes per fade frame (mean)", m.group(3), "%s frames" % m.group(1))
    m = re.search(r"fade duration: (\d+) ms per fade", probe_text)
    if m:
        d = int(m.group(1)) / 1000
        row(s3p, "fade duration", seconds(d), "", "%.2f s ± 10%%" % FADE_GOAL,
            abs(d - FADE_GOAL) <= 0.1 * FADE_GOAL)
    idle = re.compile(r"idle at a key wait, (\S+) \(([^)]*)\): ([0-9.]+)% of a core over ([0-9.]+) s, "
                      r"(\d+) wakeups \(([0-9.]+) a second\), (\d+) bytes in (\d+) frames sent")
    for m in idle.finditer(probe_text):
        term, who, cpu_share, wall = m.group(1), m.group(2), float(m.group(3)), m.group(4)
        per_second, sent, frames = float(m.group(6)), int(m.group(7)), int(m.group(8))
        where = "key wait, %s (%s)" % (term, who)
        row(s3p, "%s: CPU (schedstat)" % where, "%.3f %%" % cpu_share, "over %s s" % wall,
            "< 1 % of a core", cpu_share < 1.0)
        row(s3p, "%s: wakeups" % where, "%.1f /s" % per_second, "%s in all" % m.group(5),
            "≤ 10 a second", per_second <= 10)
        if "terminal blinks" in who:
            row(s3p, "%s: bytes sent" % where, "%d" % sent, "%d frames" % frames,
                "0 (nothing changes)", sent == 0)
        else:
            row(s3p, "%s: bytes sent (the lamp's blinking)" % where, "%d" % sent,
                "%d frames" % frames, "one frame a half period (267 ms)")
    if not probe_text or "failed" in probe_text:
        row(s3p, "bench/terminal_cost", "did not run", "", "", False)

    # 4. size
    size_rows(results, listings, row)

    # 5. building
    s5 = "Building a package (`mkinstaller` against `tar -cf` of the same tree)"
    with open(os.path.join(results, "build.json")) as f:
        built = {r["command"]: r["times"] for r in json.load(f)["results"]}
    for what in ("example", "256 MiB"):
        mk, tar_c = built["mkinstaller " + what], built["tar " + what]
        row(s5, "`mkinstaller`, %s package" % what, duration(statistics.median(mk)), spread(mk, duration))
        row(s5, "`tar -cf`, %s tree" % what, duration(statistics.median(tar_c)), spread(tar_c, duration))
        row(s5, "ratio mkinstaller / tar, %s" % what,
            "%.2f" % (statistics.median(mk) / statistics.median(tar_c)))

    table = ["| Measurement | Median | Spread (min – max) | Goal | |", "|---|---|---|---|---|"]
    last = None
    for section, name, median, spread_text, goal, verdict in rows:
        if section != last:
            table.append("| **%s** | | | | |" % section)
            last = section
        table.append("| %s | %s | %s | %s | %s |" % (name, median, spread_text, goal, verdict))
    text = "\n".join(table) + "\n"
    if memory:
        text += ("\n**Memory at the final key, in KiB: the table's own bytes taken out** "
                 "(medians of the runs; RssAnon's spread in brackets)\n\n" + memory_table(memory))

    with open(os.path.join(results, "machine.txt")) as f:
        machine = dict(line.rstrip("\n").split(" ", 1) for line in f if " " in line)
    probe = ""
    path = os.path.join(results, "terminal_cost.txt")
    if os.path.exists(path):
        with open(path) as f:
            probe = f.read().strip()

    if not document:
        sys.stdout.write(text)
        return
    sys.stdout.write(DOCUMENT.format(
        table=text, runs=machine.get("runs", "?"), cpu=machine.get("cpu", "?"),
        kernel=machine.get("kernel", "?"), filesystem=machine.get("filesystem", "?"),
        compiler=machine.get("compiler", "?"), commit=machine.get("commit", "?"),
        seconds=machine.get("seconds", "?"), scale_seconds=machine.get("scale_seconds", "0"),
        minutes=minutes(machine.get("seconds")), command=machine.get("command", "bench/run"),
        scale=scale_section(results),
        probe="\n".join("    " + line for line in probe.splitlines()) or "    (not run)"))


DOCUMENT = """# Benchmarks

`bench/run` (or `make bench`) builds the release configuration, runs every measurement
{runs} times (the memory runs of the example package and of the small-file twin up to 3
times, the terminal device alone once), runs `bench/scale` (the table at every size, below)
and writes this page. Nothing below is typed in by hand: every figure is what the
commands of `bench/run` measured on the machine named here, in one run at one commit.

Machine: {cpu}; Linux {kernel}; {filesystem} file system; {compiler}.
Commit {commit}, measured by `{command}`; the whole run took {seconds} s ({minutes}), {scale_seconds} s of it at every size.

{table}
## How to read it

Each figure is the median of the runs; the spread column gives the lowest and the
highest. A goal that was missed is marked in bold.

**Install throughput.** A generated package (`bench/make-tree`: two large files at the
top, a third in `DATA`, 1000 small files in `SMALL`) is built with `mkinstaller` and
installed end to end by its own installer in a pseudo-terminal of 80x25
(`tests/support/pty_drive`, which plays the keys when their screen texts appear). The installer
shows its picture with fades and waits for keys by design; those parts are left out and
only its disk work is timed, from the terminal's output:

- separation: from the program's start to the moment "separated installation package
  archive from executable..." shows (the archive has then been copied out to
  TEMPINST.VAH);
- extraction: from the key that answers "hit a key to start unpacking..." to the moment
  "done!  press any key to exit!" shows (every entry written, TEMPINST.VAH erased: the
  frame with that text is sent at the final key wait, after the erase).

The sum is set against `tar -xf` of an uncompressed tar of the same tree, timed by
hyperfine in the same run, onto the same file system, into a fresh directory each time,
with the page cache warm for both sides and everything written out (`sync`) before each
run. The installer copies its archive twice by design (out of its own file, then into
the files), so the floor is two sequential copies: `cp` of the tar, then `tar -xf` of
the copy (and `rm` of it, as the installer erases its copy). "installer / floor" says
how far the installer is from that floor.

`installer --extract DIR --quiet` writes the same tree with no screen and no terminal
(standard input from /dev/null), timed by hyperfine beside `tar -xf`: it reads the
archive straight from its own file twice, once to check its length and CRC-32 before
anything is written and once to write the files.

With `BENCH_BEFORE=REV`, the same tree is also packed and installed by the installer of
an earlier commit REV (built from `git archive` of it), in runs that alternate with runs
of this tree's installer, so that both see the machine in the same state; the change in
the median extraction time is the cost of what changed in between. On a machine shared
with other work the wall-clock times of runs this short move by far more than a few per
cent from run to run (see their spread), so the installer's processor time over each
whole run (utime+stime from GNU time, 1/100 s resolution) is compared as well, and the
goal is judged on it: it counts only what the installer itself did. The separation is compared
the same way (its archive checksum is taken by a second process behind the copy, whose
processor time counts with the installer's: the installer waits for it).

**Terminal while unpacking.** The stream the installer's terminal received in the
throughput runs, between the release panel's text ("hit a key to start unpacking...")
and the final one ("done!  press any key to exit!"): the frames that show the bar, the
percentage and the log while the files are written, at most one per retrace period
(1/70 s).

**Memory.** Heap allocations are counted on the real, static installer under gdb
(`tests/alloc/count-allocations`): a breakpoint on every heap entry point (malloc, calloc,
realloc, reallocarray, free, the memalign family, every operator new and new[]) counts
its calls and lets the program go on. Valgrind and heaptrack cannot do this for a
static program (they replace the allocator of a dynamically linked one), so they would
report nothing whatever the program did. The count covers the whole run, from the
program's start to its exit, with the keys played as above. The blocks the C library
takes for itself while it starts a static program (its dynamic-loader emulation: the
program's link map and search paths), before any of the installer's code runs, are
shown apart; they are the same for every static program. The installer is stripped; gdb
reads its symbol table from the stub's unstripped twin (`installer-stub.full`), and an
entry point the linker left out of the program (musl links only what is called) cannot
have been called. The same check is the ctest
test `InstallerMakesNoHeapAllocations` (`make test`), which first counts a probe with a
known number of allocations so that a counter that sees nothing cannot pass.

Resident memory is taken for whole runs of the example package, of the 256 MiB package,
of a package with the 256 MiB package's file table but files of 1/4096 their size, and
(from `bench/scale`'s runs) of the 20,000-file packages, in one folder and spread over
folders (and the 50,000-file ones with `BENCH_BIG=1`). The example package is built for
this once more without its viewer: a child that the installer waits for would otherwise
count in its figure. At the final key wait `pty_drive` reads the installer's
/proc/PID/status: RssAnon (static data written and stack: what the installer itself
claims) and RssFile (the pages of files it maps: its own code and its package's file
table, which it maps from its own file); GNU time's maxrss of the whole run is given
beside them. The file table is 4,640 bytes and 27 per entry with its name and a link's
target (the descriptor's length, from `mkinstaller --list --json`): it grows with the package by design, so its bytes
are taken out of RssFile and maxrss, and the goal, the same memory within a few pages
for the example, 256 MiB and 20,000-file packages apart from the table, is judged on
RssAnon and on RssFile less the table, over all of those packages (largest against
smallest). Whatever else grows with the entries (the name memory of a large folder,
for one, is static data the installer writes, so RssAnon) stays in the figures.
VmHWM (the peak resident set, from the same file at the final key) and GNU time's
maxrss of the whole run are given beside, the table taken out, and not judged: both
count the pages of the installer's own file that the kernel maps in around each page
the program touches (more when more of the file is in the page cache), and maxrss,
which the kernel takes as the program ends, has come out on this machine by tens of
pages apart from run to run, at times below RssAnon and RssFile together. The 256 MiB
package and its small twin must agree within a few pages: memory must not depend on
file sizes.

**Terminal.** Whole runs of the example installer (with its viewer) in the
pseudo-terminal, with TERM=xterm-256color and COLORTERM=truecolor (24-bit colour, so
that every palette step of a fade is a frame). The terminal device brackets each
frame with synchronized-output marks (ESC [?2026h ... ESC [?2026l); frames that follow
each other within 30 ms are a fade out and the fade in after it. A step that changes
nothing on the screen sends no frame, so the duration is taken from the first pair: half
the time from its first frame to the destination prompt, which the program draws as the
fade in ends, is one fade's duration (64 steps at 70 Hz: 0.91 s). The
bytes up to the viewer's start end where the installer leaves the alternate screen for
it. CPU use while waiting for a key is utime+stime of the installer from
/proc/PID/stat over the pause, at the destination prompt and at the release panel
(1/100 s resolution; the scheduler's exact run time from /proc/PID/schedstat is given
beside it); wakeups are the times the installer went to sleep and was woken over the
same pauses (its voluntary context switches, /proc/PID/status: a preemption by other
work on the machine does not count).

**Size.** The installer stub is the installer program as the build makes it once,
statically against musl, stripped; `mkinstaller` carries it and copies it into every
installer unchanged (only its locator's 8 bytes differ), so the 256 MiB package's
descriptor begins right where the stub ends. The executable proper is the stub and the
package's descriptor (4,640 bytes and 27 per entry with its name and a link's target);
the whole file adds the archive.
The code and data sizes are those of the stub (`size -A` of its unstripped twin).
The stub is built once for each machine (x86_64, aarch64, armhf, i386) from the same
sources on the C library's own calls; each machine's row gives its stripped size against
the goal (96 KiB with both archive decoders; before them, 72 KiB on x86-64 and 96 KiB
on every other machine), and what its
bytes are, from the linker's map of its unstripped twin (`bench/stub_parts`): the
installer's own code and data, musl's, the start-up code and libgcc's (on armhf and i386
the 64-bit division and the soft helpers), and the ELF and program headers with the
alignment between the segments; the zero-filled memory (mostly the installer's file
blocks and name memory) is not in the file. The executable proper's goal follows the
stub's: at most 80 KiB (the stub's 72 and the example's descriptor), never more than
96 KiB. Sizes do not depend on the machine's load: they were measured on the shared
development machine.
`BENCH_ONLY=size bench/run` measures these rows alone and writes them into this page in
place of the earlier ones; their heading and a line under the page's commit then name
the commit they are from.

**Building a package.** `hyperfine` times `mkinstaller` building the example package and
the 256 MiB tree, and `tar -cf` of the same trees into the same directory, with the
sources in the page cache. `mkinstaller` copies the stub, writes the descriptor and
copies every file once while computing the archive's CRC-32.

The rows "terminal device alone" come from `bench/terminal_cost`, which measures the same
costs on the terminal device without the installer: the terminal probe of the
end-to-end tests, one fade out and in, one run. Its key wait is measured for 2 s once
the start-up fade has ended (the cursor, hidden while a fade runs, shown again, and the
output quiet for a moment), on a terminal that shows blinking itself (xterm-256color,
where nothing should be sent) and on one that does not (rxvt-unicode-256color, where
the device turns the probe's blinking lamp itself every 267 ms); wakeups are the
times the probe was woken (its voluntary context switches). Its own report:

{probe}
{scale}"""

SCALE_DOCUMENT = """
## At every size

`bench/scale` (run by `bench/run`; `BENCH_BIG=1` adds the 1 GiB and 50,000-file
packages; `BENCH_KINDS="flat-1000 spread-1000" bench/scale` times some rows alone). Each
package is installed by its own installer (the keys played by `pty_drive`, the disk
work timed as above: separation plus extraction) and with `--extract DIR` (no screen;
the whole run, from start to exit), unpacked by `tar -xf` from an uncompressed tar, and
by the peers made from the same tree in the same round: makeself 2.4 (`--nocomp`, and
its default gzip; extracted with `--noexec --target`, its checksums checked), and
7-Zip's console SFX (`7zCon.sfx`, stored with `-mx0`, extracted with `-o`). Every
contender writes into a fresh directory after a `sync`, its package in the page cache,
and in the first round what each one wrote is compared with the tree (`diff -r`): a
contender that wrote anything else stops the run. The memory column is the
installer's at the final key of its interactive runs (RssAnon + RssFile, medians): the
file pages include the package's file table, which the installer maps from its own
file (its size beside it), and the anonymous memory the name memory of its largest
folder; the memory rows above take the table out. The terminal runs are the example
installer's whole run: a slow link is `pty_drive -r` passing on that many bytes a
second; wakeups are the times the installer was woken during 3 s at the destination
prompt (its voluntary context switches).

The rounds interleave the contenders, but the machine is shared: a figure can move by
tens of percent from one run to the next (compare the 256 MiB package here with the
throughput rows above, measured minutes apart), so read the ratios of one round's
contenders against each other rather than one figure alone.
"""

if __name__ == "__main__":
    main()
