#!/usr/bin/env python3
"""Quotes the figures of docs/benchmarks.md in the README.

The README's benchmark figures lie between two markers; this script writes
them from the tables of docs/benchmarks.md (which scripts/bench.sh writes
and then runs this script), so that no figure is copied by hand:

    bench/quote.py docs/benchmarks.md README.md           # rewrite the quote
    bench/quote.py --check docs/benchmarks.md README.md   # exit 1 if it differs

Only the figures come from here; what they mean is said around the quote
and in bench/notes.md.
"""
import argparse
import os
import re
import sys

BEGIN = "<!-- benchmarks: begin (bench/quote.py writes this part from docs/benchmarks.md) -->"
END = "<!-- benchmarks: end -->"


def sections(text):
    """The document's tables by their section: {heading: [table, ...]}, each
    table a list of rows (lists of cells), its header first."""
    out, heading, table = {}, "", None
    for line in text.splitlines():
        if line.startswith("## "):
            heading = line[3:].strip()
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if all(re.fullmatch(r":?-+:?", c) for c in cells):
                continue
            if table is None:
                table = []
                out.setdefault(heading, []).append(table)
            table.append(cells)
        else:
            table = None
    return out


def find_row(tables, first):
    """The first row of any of `tables` whose first cell starts with `first`."""
    for t in tables:
        for row in t[1:]:
            if row[0].startswith(first):
                return dict(zip(t[0], row))
    return None


def quote(doc):
    m = re.search(r"Processor: (.*?) \((\S+) processors; widest vector unit ([^,]+),.*?Date: ([0-9-]+)\.", doc)
    if not m:
        raise ValueError("docs/benchmarks.md has no 'Processor: ... Date: ...' line")
    cpu, processors, vector, date = m.groups()
    s = sections(doc)
    lines = [f"Run of {date} on {cpu} ({processors} processors, widest vector unit {vector}):", ""]
    for row in (s.get("Targets") or [[[]]])[0][1:]:
        what, limit, value, verdict = row[:4]
        lines.append(f"- {what}: {value} (target {limit}, {verdict})")
    unit = s.get("1. The unit through the read callback", [])
    scalar = find_row(unit, "scalar path")
    if scalar:
        lines.append(f"- scalar path (x87) ÷ loop `-O3` (x87), L1: {scalar['× loop -O3']}")
    search = find_row(s.get("2. The pool", []), "pool's first-fit index")
    if search:
        lines.append(f"- the pool's first-fit index ÷ literal search (speed): {search['× literal']}")
    chain = s.get("5. Oversampling", [])
    for phase in ("linear", "minimum"):
        loads = []
        for factor in (2, 4, 8):
            row = find_row(chain, f"{factor}x, {phase} phase, vector path")
            if row:
                loads.append(f"{factor}x {row['48 kHz stereo load']}")
        if loads:
            lines.append(f"- oversampling with the {phase}-phase filters, share of one processor for a 48 kHz "
                         "stereo stream (vector path): " + ", ".join(loads))
    denormal = s.get("6. Denormal input", [])
    ratios = []
    for name, shown in (("process", "process"), ("live", "live"), ("LV2", "LV2"), ("filters and unit", "denormals left on")):
        row = find_row(denormal, name)
        if row:
            ratios.append(f"{shown} {row['time × ordinary']}")
    if ratios:
        lines.append("- denormal input at 8x, time over ordinary input's: " + ", ".join(ratios))
    scale = s.get("4. Scale", [])
    if scale and len(scale[0]) > 1:
        top = dict(zip(scale[0][0], scale[0][-1]))
        lines.append(f"- scale: the vector path in L1 on {top['Threads']} threads: "
                     f"{top.get('vector, L1: speed-up (of linear)', 'n/a')} one thread's speed")
    if len(scale) > 1 and len(scale[1]) > 1:
        top = dict(zip(scale[1][0], scale[1][-1]))
        lines.append(f"- `process --jobs {top['--jobs']}` over 16 files: "
                     f"{top['speed-up over --jobs 1']} `--jobs 1`'s speed")
    return "\n".join([BEGIN, ""] + lines + ["", END])


def replaced(readme, block):
    start, end = readme.find(BEGIN), readme.find(END)
    if start < 0 or end < start:
        raise ValueError("the README has no benchmark markers")
    return readme[:start] + block + readme[end + len(END):]


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--check", action="store_true", help="do not write: exit 1 when the quote differs")
    p.add_argument("doc")
    p.add_argument("readme")
    a = p.parse_args()
    try:
        with open(a.doc, encoding="utf-8") as f:
            doc = f.read()
        with open(a.readme, encoding="utf-8") as f:
            readme = f.read()
        new = replaced(readme, quote(doc))
    except (OSError, ValueError, KeyError) as e:
        print(f"quote.py: {e}", file=sys.stderr)
        return 1
    if a.check:
        if new != readme:
            print(f"quote.py: {a.readme}'s benchmark figures are not those of {a.doc}: run "
                  f"bench/quote.py {a.doc} {a.readme} (scripts/bench.sh does) rather than edit them",
                  file=sys.stderr)
            return 1
        return 0
    if new != readme:
        # Written beside it and renamed, so that a failed write leaves it as it was.
        tmp = a.readme + ".quote-tmp"
        try:
            with open(tmp, "w", encoding="utf-8") as f:
                f.write(new)
            os.replace(tmp, a.readme)
        except OSError as e:
            if os.path.exists(tmp):
                os.remove(tmp)
            print(f"quote.py: cannot write {a.readme}: {e}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
