#!/usr/bin/env python3
"""Writes the Markdown table of docs/benchmarks.md from one run of scripts/bench.sh.

Every figure of the table is a ratio against a baseline measured in the same
run: zekt_bench's Google Benchmark JSON (medians of the repetitions) and
hyperfine's JSON for the whole-process rows. Nothing here judges a time; each
target row says whether this run met it.
"""
import argparse
import json
import re
import sys


def load_bench(path):
    """Benchmarks by name without Google Benchmark's suffixes: the median
    aggregate where repetitions ran, else the single run."""
    with open(path) as f:
        data = json.load(f)
    rows, singles = {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(min_time:[^/]*|iterations:[^/]*|real_time)", "", b.get("run_name", b["name"]))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                rows[name] = b
        elif name not in singles:
            singles[name] = b
    for name, b in singles.items():
        rows.setdefault(name, b)
    return data.get("context", {}), rows


def load_hyperfine(path):
    with open(path) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def fx(r, digits=2):
    return "n/a" if r is None else f"{r:.{digits}f}×"


def rate_text(v):
    if v is None:
        return "n/a"
    for div, unit in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if v >= div:
            return f"{v / div:.2f} {unit}"
    return f"{v:.0f}"


def verdict(value, limit, at_least):
    if value is None:
        return "not measured"
    ok = value >= limit if at_least else value <= limit
    return "met" if ok else "**missed**"


class Report:
    def __init__(self, args):
        self.args = args
        self.context, self.rows = load_bench(args.bench)
        self.out = []
        self.targets = []

    def rate(self, name):
        b = self.rows.get(name)
        if not b or b.get("error_occurred"):
            return None
        return b.get("items_per_second")

    def counter(self, name, key):
        b = self.rows.get(name)
        if not b or b.get("error_occurred"):
            return None
        return b.get(key)

    def label(self, name):
        b = self.rows.get(name)
        return b.get("label", "") if b else ""

    def line(self, text=""):
        self.out.append(text)

    def table(self, header, rows):
        self.line("| " + " | ".join(header) + " |")
        self.line("|" + "|".join("---" if i == 0 else "---:" for i in range(len(header))) + "|")
        for r in rows:
            self.line("| " + " | ".join(str(c) for c in r) + " |")
        self.line()

    def body(self):
        """The body the vector path ran in this run, as the bench found it."""
        return self.context.get("vector_body", "unknown")

    def machine(self):
        """The machine a target was met or missed on, in a few words."""
        return f"{self.args.cpu}, {self.args.vector}"

    def target(self, what, value, limit, at_least, shown=None):
        op = "≥" if at_least else "≤"
        self.targets.append((what, f"{op} {limit:g}×", shown or fx(value), verdict(value, limit, at_least),
                             self.machine()))

    # --- 1. the unit ---------------------------------------------------------
    def unit(self):
        self.line("## 1. The unit through the read callback")
        self.line()
        self.line("Samples per second through the unit's read callback as a host calls it "
                  "(level 0.5, k = 2, stereo), one call per buffer, against baselines built "
                  "into the bench: `memcpy` of the same bytes and the curve as a plain C++ loop "
                  "with a true division, compiled `-O3` (the build's i686 target, x87), "
                  "`-O3 -march=native` (the machine's widest vector unit, here "
                  f"{self.args.vector}) and `-O3 -mavx2 -mfma` (8 lanes, no AVX-512). The vector "
                  "path runs the 16-lane body of the vector routine where the processor has AVX-512F, "
                  "else its AVX body where it has AVX (the output bits of both are the SSE routine's), "
                  f"else the SSE routine; here it ran the {self.body()}. Ratios are unit ÷ baseline.")
        self.line()
        rows = []
        names = [
            (f"vector path: the {self.body()}", "unit/{s}/sse"),
            ("scalar path (x87)", "unit/{s}/x87"),
            ("diagnostic: SSE routine called directly", "diag/{s}/routine"),
            ("baseline: `memcpy`", "baseline/{s}/memcpy"),
            ("baseline: loop `-O3`", "baseline/{s}/loop_O3"),
            ("baseline: loop `-O3 -march=native`", "baseline/{s}/loop_native"),
            ("baseline: loop `-O3 -mavx2 -mfma`", "baseline/{s}/loop_avx2"),
        ]
        for size in ("L1", "big"):
            mem = self.rate(f"baseline/{size}/memcpy")
            o3 = self.rate(f"baseline/{size}/loop_O3")
            nat = self.rate(f"baseline/{size}/loop_native")
            avx2 = self.rate(f"baseline/{size}/loop_avx2")
            text = self.label(f"baseline/{size}/memcpy") or size
            for title, pattern in names:
                name = pattern.format(s=size)
                v = self.rate(name)
                rows.append([title, text, rate_text(v), fx(ratio(v, mem)), fx(ratio(v, o3)),
                             fx(ratio(v, nat)), fx(ratio(v, avx2))])
        self.table(["Row", "Buffer", "samples/s", "× memcpy", "× loop -O3", "× loop -march=native",
                    "× loop AVX2"], rows)
        sse_l1, sse_big = self.rate("unit/L1/sse"), self.rate("unit/big/sse")
        big = self.label("baseline/big/memcpy") or "big buffer"
        wide = self.body().startswith("16-lane")
        as_run = self.body().replace(" (", ", ").rstrip(")")
        self.target(f"vector path ({as_run}) ÷ machine-native loop ({self.args.vector}), L1",
                    ratio(sse_l1, self.rate("baseline/L1/loop_native")), 0.9 if wide else 0.8, True)
        self.target("vector path ÷ AVX2 loop, L1", ratio(sse_l1, self.rate("baseline/L1/loop_avx2")), 1.0, True)
        self.target(f"vector path ÷ machine-native loop, {big}",
                    ratio(sse_big, self.rate("baseline/big/loop_native")), 1.0, True)
        self.target(f"vector path ÷ memcpy, {big}", ratio(sse_big, self.rate("baseline/big/memcpy")), 0.9, True)

    # --- 2. the pool ---------------------------------------------------------
    def pool(self):
        self.line("## 2. The pool")
        self.line()
        if "pool/churn/pool" not in self.rows:
            self.line("TODO: the pool's benchmarks were not built in this run.")
            self.line()
            self.target("pool whole churn ÷ glibc, warm", None, 1.25, False)
            self.target("pool alloc/free median ÷ glibc", None, 1.0, False)
            self.target("word-at-a-time search ÷ literal search (speed)", None, 8.0, True)
            return
        live = self.counter("pool/churn/pool", "live_slots")
        ops = self.counter("pool/churn/pool", "timed_ops")
        step = self.counter("pool/churn/pool", "timer_step_ns")
        self.line(f"A random churn of {live:,.0f} live slots, 16 to 4,096 bytes each, on a "
                  f"{self.label('pool/churn/pool')}; the same sequence of {ops:,.0f} "
                  "operations (each frees a random live slot and fills it again with a new size) "
                  "runs on the pool and on glibc `malloc`/`free`, twice: once with no timer inside "
                  "(the whole churn's time: filling the slots, the rounds, giving every slot back; "
                  "and the mean per operation of the rounds), and once with each operation timed "
                  "alone with the time-stamp counter, less the counter's own cost (the percentiles). "
                  "Warm: both on memory already in use (the pool laid again over the one 16 MiB the "
                  "run took, glibc's heap grown by an untimed churn first), the target's figure. "
                  "Cold: the pool over 16 MiB just taken from the system, glibc's heap trimmed back "
                  "to it before each churn.")
        self.line()
        pw = self.counter("pool/churn/pool", "real_time")
        gw = self.counter("pool/churn/malloc", "real_time")
        unit = (self.rows.get("pool/churn/pool") or {}).get("time_unit", "ms")
        pmean = self.counter("pool/churn/pool", "op_mean_ns")
        gmean = self.counter("pool/churn/malloc", "op_mean_ns")
        pc = self.counter("pool/churn_cold/pool", "real_time")
        gc = self.counter("pool/churn_cold/malloc", "real_time")
        pcmean = self.counter("pool/churn_cold/pool", "op_mean_ns")
        gcmean = self.counter("pool/churn_cold/malloc", "op_mean_ns")
        num = lambda v, d=1: "n/a" if v is None else f"{v:.{d}f}"
        self.table(["Whole churn", "pool", "glibc", "pool ÷ glibc"],
                   [[f"warm: time ({unit})", num(pw, 2), num(gw, 2), fx(ratio(pw, gw))],
                    ["warm: mean ns per operation of the rounds", num(pmean), num(gmean),
                     fx(ratio(pmean, gmean))],
                    [f"cold: time ({unit})", num(pc, 2), num(gc, 2), fx(ratio(pc, gc))],
                    ["cold: mean ns per operation of the rounds", num(pcmean), num(gcmean),
                     fx(ratio(pcmean, gcmean))]])
        rows = []
        for op in ("alloc", "free", "op"):
            title = {"alloc": "alloc", "free": "free", "op": "alloc and free together"}[op]
            pm = self.counter("pool/churn/pool", f"{op}_median_ns")
            p99 = self.counter("pool/churn/pool", f"{op}_p99_ns")
            gm = self.counter("pool/churn/malloc", f"{op}_median_ns")
            g99 = self.counter("pool/churn/malloc", f"{op}_p99_ns")
            rows.append([title, f"{pm:.1f}", f"{p99:.1f}", f"{gm:.1f}", f"{g99:.1f}",
                         fx(ratio(pm, gm)), fx(ratio(p99, g99))])
        self.table(["Operation", "pool median ns", "pool p99 ns", "glibc median ns", "glibc p99 ns",
                    "median ÷ glibc", "p99 ÷ glibc"], rows)
        if step is not None:
            self.line(f"The time-stamp counter advances in steps of {step:.1f} ns here, so every single "
                      "timing is a whole number of steps: a median of a few steps cannot resolve ratios "
                      "like these, while the whole churn's time and its mean can.")
            self.line()
        failed = self.counter("pool/churn/pool", "failed_allocs")
        if failed:
            self.line(f"The pool refused {failed:,.0f} of the allocations (no free run of the size).")
            self.line()
        self.target("pool whole churn ÷ glibc, warm", ratio(pw, gw), 1.25, False, fx(ratio(pw, gw), 3))
        self.target("pool alloc/free median ÷ glibc",
                    ratio(self.counter("pool/churn/pool", "op_median_ns"),
                          self.counter("pool/churn/malloc", "op_median_ns")), 1.0, False)

        lit, word = self.rate("pool/search/literal"), self.rate("pool/search/word")
        index = self.rate("pool/search/index")
        queries = self.counter("pool/search/word", "queries")
        blocks = self.counter("pool/search/word", "blocks")

        def same(name):
            return "yes" if self.counter(name, "identical") == 1 else "**no**"

        self.line(f"The free-run search alone on a fragmented bitmap of {blocks:,.0f} blocks, on the same "
                  f"{queries:,.0f} requests of 1 to 64 blocks from random starting blocks: the literal "
                  "block-by-block search, the pool's bitmap search (whole bitmap words; the pool's search "
                  "when it has no index), and the first fit through the pool's index as its allocation "
                  "now finds it (the index's run checked against the bitmap). The bench compares every "
                  "result with the literal search's.")
        self.line()
        self.table(["Search", "searches/s", "× literal", "results identical"],
                   [["literal, bit by bit", rate_text(lit), "1.00×", ""],
                    ["pool's bitmap search, word at a time", rate_text(word), fx(ratio(word, lit)),
                     same("pool/search/word")],
                    ["pool's first-fit index", rate_text(index), fx(ratio(index, lit)),
                     same("pool/search/index")]])
        self.target("word-at-a-time search ÷ literal search (speed)", ratio(word, lit), 8.0, True)

    # --- 3. the whole process -----------------------------------------------
    def process(self):
        self.line("## 3. The whole process")
        self.line()
        secs = self.args.seconds
        length = f"{secs / 60:g}-minute" if secs >= 60 else f"{secs:g}-second"
        runs = load_hyperfine(self.args.process)
        z, s, c, d = runs.get("zekt-host"), runs.get("sox"), runs.get("cp"), runs.get("dd")
        n = len(z["times"]) if z else 0
        self.line(f"Wall time of `zekt-host process` on a {length} 48 kHz stereo float WAV "
                  "against `sox in.wav out.wav overdrive` and `cp` of the same file "
                  f"(hyperfine, median of {n} runs after a warm-up; the output is removed before each run). "
                  "`cp` copies inside the kernel (`copy_file_range`); `dd bs=1M` is shown beside it as "
                  "the cost of reading and writing the bytes through a program's own memory.")
        self.line()
        rows = []
        for title, r in (("`zekt-host process`", z), ("`sox ... overdrive`", s), ("`cp`", c),
                         ("`dd bs=1M` (for reference)", d)):
            if not r:
                continue
            rows.append([title, f"{r['median']:.3f}", f"{min(r['times']):.3f}", f"{max(r['times']):.3f}",
                         fx(ratio(r["median"], c["median"]) if c else None),
                         fx(ratio(r["median"], s["median"]) if s else None)])
        self.table(["Command", "median s", "min s", "max s", "× cp", "× sox"], rows)
        self.target("zekt-host process ÷ sox overdrive (time)", ratio(z["median"], s["median"]), 0.3, False)
        self.target("zekt-host process ÷ cp (time)", ratio(z["median"], c["median"]), 1.2, False)
        unit_l1, levels_l1 = self.rate("unit/L1/sse"), self.rate("host/L1/levels")
        per_pass = ratio(unit_l1, levels_l1)  # time per sample, level pass ÷ unit
        if per_pass is not None:
            self.line(f"The host's level pass (peak and RMS, measured on the input and again on the output) "
                      f"on the unit's L1 buffer: {rate_text(levels_l1)} samples/s against the unit's "
                      f"{rate_text(unit_l1)}, so one pass costs {per_pass:.2f}× the unit's time per sample "
                      f"and the two {2 * per_pass:.2f}×.")
            self.line()
        self.target("host level pass ÷ unit (time per sample, L1, one of the two passes)", per_pass, 1.0, False)

    # --- 4. scale ------------------------------------------------------------
    def scale(self):
        self.line("## 4. Scale")
        self.line()
        self.line("One unit per thread, each on buffers of its own (real time, all threads "
                  "together). The speed-up is the aggregate throughput over one thread's; the "
                  "memory-bound rows also show the unit against `memcpy` at the same thread count, "
                  "the limit the memory system sets.")
        self.line()
        threads = sorted({int(m.group(1)) for k in self.rows
                          for m in [re.search(r"^scale/.*/threads:(\d+)$", k)] if m})
        big = self.label("scale/memcpy/big/threads:1") or "big buffers"
        cols = [("unit_sse/L1", "vector, L1"), ("unit_x87/L1", "scalar, L1"),
                ("unit_sse/big", f"vector, {big} per thread"), ("memcpy/big", f"memcpy, {big} per thread")]
        rows = []
        for t in threads:
            row = [str(t)]
            for key, _ in cols:
                one = self.rate(f"scale/{key}/threads:1")
                up = ratio(self.rate(f"scale/{key}/threads:{t}"), one)
                row.append("n/a" if up is None else f"{up:.2f}× ({up / t:.0%})")
            row.append(fx(ratio(self.rate(f"scale/unit_sse/big/threads:{t}"),
                                self.rate(f"scale/memcpy/big/threads:{t}"))))
            rows.append(row)
        self.table(["Threads"] + [f"{title}: speed-up (of linear)" for _, title in cols] +
                   ["vector ÷ memcpy, same threads"], rows)
        self.line(f"`zekt-host process --jobs N` over 16 files of {self.args.job_seconds:g} s each:")
        self.line()
        if self.args.jobs:
            runs = load_hyperfine(self.args.jobs)
            def jobs_of(cmd):
                return int(re.search(r"(\d+)", cmd).group(1))
            ordered = sorted(runs.values(), key=lambda r: jobs_of(r["command"]))
            one = next((r for r in ordered if jobs_of(r["command"]) == 1), None)
            rows = [[str(jobs_of(r["command"])), f"{r['median']:.3f}",
                     fx(ratio(one["median"], r["median"]) if one else None)] for r in ordered]
            self.table(["--jobs", "median s", "speed-up over --jobs 1"], rows)
        elif self.args.jobs_error:
            self.table(["--jobs", "median s", "speed-up over --jobs 1"],
                       [["TODO", "n/a", f"`process --jobs` failed: {self.args.jobs_error}"]])
        else:
            self.table(["--jobs", "median s", "speed-up over --jobs 1"],
                       [["TODO", "n/a", "this zekt-host has no `--jobs` option yet"]])

    # --- 5. the chain ----------------------------------------------------------
    def chain(self):
        self.line("## 5. Oversampling")
        self.line()
        self.line("Stereo frames per second through the host's chain around the unit (level 0.5, "
                  "512-frame blocks) at each oversampling factor, with the linear-phase and the "
                  "minimum-phase filters; 1x is the unit's own read. × 1x is the factor's speed "
                  "against the unit alone on the same path; the load is the share of one processor "
                  "that a 48 kHz stereo stream takes.")
        self.line()
        rows = []
        for path, name in (("sse", "vector path (SSE)"), ("x87", "scalar path (x87)")):
            base = self.rate(f"chain/1x/{path}")
            for factor, filt, filt_name in ((1, "", ""), (2, "", ", linear phase"), (4, "", ", linear phase"),
                                            (8, "", ", linear phase"), (2, "min/", ", minimum phase"),
                                            (4, "min/", ", minimum phase"), (8, "min/", ", minimum phase")):
                key = f"chain/{factor}x/{filt}{path}"
                r = self.rate(key)
                load = None if not r else 48000.0 / r * 100.0
                rows.append([f"{factor}x{filt_name}, {name}", self.label(key), rate_text(r),
                             fx(ratio(r, base), 3), "n/a" if load is None else f"{load:.3g} %"])
        self.table(["Row", "Block", "frames/s", "× 1x", "48 kHz stereo load"], rows)
        self.line("## 6. Denormal input")
        self.line()
        self.line("Time for a 512-frame stereo block at 8x (linear phase, vector path) of input that "
                  "is all denormals, over the time for ordinary input, through each way the chain "
                  "runs: process's chain, live's engine (its cycle on port buffers) and LV2's run (the "
                  "bundle's binary, loaded with dlopen); each turns denormals off while it works. The "
                  "first row is the oversampler around the unit with denormals left on.")
        self.line()
        rows = []
        for host, name in (("unflushed", "filters and unit, denormals left on"), ("process", "process (the chain)"),
                           ("live", "live (the engine's cycle)"), ("lv2", "LV2 (run)")):
            normal = self.rate(f"denormal/{host}/normal")
            denormal = self.rate(f"denormal/{host}/denormal")
            rows.append([name, rate_text(normal), rate_text(denormal), fx(ratio(normal, denormal), 2)])
        self.table(["Row", "frames/s, ordinary", "frames/s, denormal", "time × ordinary"], rows)

    def write(self):
        a = self.args
        head = ["# Benchmarks", ""]
        if a.tiny:
            head += ["**Tiny run: sizes and times too small to mean anything; it only proves "
                     "that the bench works.**", ""]
        load = self.context.get("load_avg")
        load_text = f" Load average when the bench started: {load[0]:.2f}." if load else ""
        head += [f"Processor: {a.cpu} ({a.processors} processors; widest vector unit {a.vector}, "
                 f"from the flags in /proc/cpuinfo; the vector path ran the {self.body()}). "
                 f"Date: {a.date}.{load_text} "
                 "Written by `scripts/bench.sh`; every figure is a ratio against a baseline "
                 "measured in the same run (medians of the repetitions).", ""]
        self.unit()
        self.pool()
        self.process()
        self.scale()
        self.chain()
        summary = ["## Targets", ""]
        summary.append("| Target | Limit | This run | | Machine |")
        summary.append("|---|---:|---:|---|---|")
        for what, limit, shown, ok, machine in self.targets:
            summary.append(f"| {what} | {limit} | {shown} | {ok} | {machine} |")
        summary.append("")
        text = "\n".join(head + summary + self.out)
        if a.notes:
            with open(a.notes) as f:
                text += "\n" + f.read()
        with open(a.output, "w") as f:
            f.write(text.rstrip("\n") + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bench", required=True)
    p.add_argument("--process", required=True)
    p.add_argument("--jobs")
    p.add_argument("--jobs-error")
    p.add_argument("--job-seconds", type=float, default=60)
    p.add_argument("--cpu", default="unknown")
    p.add_argument("--processors", default="?")
    p.add_argument("--vector", default="unknown",
                   help="the widest vector unit the processor's flags name, e.g. AVX-512")
    p.add_argument("--date", required=True)
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--tiny", action="store_true")
    p.add_argument("--notes", help="Markdown appended after the tables")
    p.add_argument("--output", required=True)
    report = Report(p.parse_args())
    report.write()
    # A row that failed its own check (a search result that differs from the
    # literal search's, a pool that did not serve from its bitmap) fails the run.
    failed = [(name, b.get("error_message", "")) for name, b in sorted(report.rows.items())
              if b.get("error_occurred")]
    for name, message in failed:
        print(f"report.py: {name} failed: {message}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
