"""What the benchmarks share: a measured workload timed against a reference
workload in interleaved blocks, compared as the median of the block-pair
ratios, for wall time and for the CPU time of this (the client) process.

Minimum-of-rounds figures drift with the machine's load between rounds; a
ratio taken from two blocks run back to back shares their conditions, and
the median of many such pairs ignores the pairs a burst of load disturbed.
The order inside a pair alternates, so neither side always runs first.
"""

import os
import pathlib
import platform
import statistics
import subprocess
import sys
import time

PYTHONPATH_HINT = "make dev, then PYTHONPATH=build/dev/pkg python3 bench/<name>.py (or make bench)"


def children_cpu():
    """CPU seconds used so far by the ended child processes."""
    import resource

    ru = resource.getrusage(resource.RUSAGE_CHILDREN)
    return ru.ru_utime + ru.ru_stime


def block_time(fn, cpu_clock=time.process_time, prepare=None):
    """Wall and CPU seconds of one call of fn(); prepare(), when given, runs
    first, outside the timed region (fresh inputs a block uses up)."""
    if prepare is not None:
        prepare()
    w0, c0 = time.perf_counter(), cpu_clock()
    fn()
    return time.perf_counter() - w0, cpu_clock() - c0


class Comparison:
    """Block times of a measured and a reference workload, pair by pair."""

    def __init__(self, measured, reference, per_block):
        self.measured = measured  # [(wall, cpu)] per block
        self.reference = reference
        self.per_block = per_block  # operations in one block

    def ratios(self, kind):
        k = 0 if kind == "wall" else 1
        return [m[k] / r[k] for m, r in zip(self.measured, self.reference) if r[k] > 0]

    def ratio(self, kind):
        return statistics.median(self.ratios(kind))

    def spread(self, kind):
        """The middle half of the pair ratios (first and third quartile)."""
        q = statistics.quantiles(self.ratios(kind), n=4)
        return q[0], q[2]

    def difference(self, kind):
        """Median over the pairs of what one measured operation takes beyond
        one reference operation, in microseconds."""
        k = 0 if kind == "wall" else 1
        return statistics.median(m[k] - r[k] for m, r in zip(self.measured, self.reference)) / self.per_block * 1e6

    def per_op(self, side, kind):
        """Median time of one operation, in microseconds."""
        k = 0 if kind == "wall" else 1
        blocks = self.measured if side == "measured" else self.reference
        return statistics.median(b[k] for b in blocks) / self.per_block * 1e6


def compare(measured, reference, per_block, pairs=31, warmup=2, cpu_clock=time.process_time,
            prepare_measured=None, prepare_reference=None):
    """Runs `pairs` block pairs of measured() and reference(), each block doing
    `per_block` operations, after `warmup` pairs that are not kept. CPU time
    is read from `cpu_clock` (this process's by default). prepare_measured()
    and prepare_reference(), when given, run before each block of their side,
    untimed."""
    m, r = [], []
    for i in range(warmup + pairs):
        if i % 2:
            rt = block_time(reference, cpu_clock, prepare_reference)
            mt = block_time(measured, cpu_clock, prepare_measured)
        else:
            mt = block_time(measured, cpu_clock, prepare_measured)
            rt = block_time(reference, cpu_clock, prepare_reference)
        if i >= warmup:
            m.append(mt)
            r.append(rt)
    return Comparison(m, r, per_block)


def interleaved_rounds(blocks, rounds, warmup=2, cpu_clock=time.process_time):
    """Runs every block of `blocks` ({name: fn}) once per round, the order
    rotating from round to round, for `rounds` kept rounds after `warmup`.
    Returns {name: [(wall, cpu)] per round}: figures of one round were taken
    back to back, so a quantity built from several blocks (a share of a
    round trip) is computed per round and its median taken."""
    names = list(blocks)
    out = {n: [] for n in names}
    for i in range(warmup + rounds):
        k = i % len(names)
        for n in names[k:] + names[:k]:
            t = block_time(blocks[n], cpu_clock)
            if i >= warmup:
                out[n].append(t)
    return out


def verdict(value, goal):
    return "met" if value <= goal else "NOT met"


def finish(name, goals):
    """The closing lines of a benchmark: each goal ([(text, met)]) with its
    verdict, then one line for the benchmark. Returns the exit status: 0 when
    every goal is met, 1 otherwise (make bench lists the benchmarks that
    returned 1)."""
    for text, met in goals:
        print(f"{name} goal: {text}: {'met' if met else 'NOT met'}")
    if not goals:
        print(f"{name}: no goal, figures reported only")
        return 0
    missed = [text for text, met in goals if not met]
    print(f"{name}: {'every goal met' if not missed else f'{len(missed)} of {len(goals)} goals NOT met'}")
    return 1 if missed else 0


def report(title, result, measured_name, reference_name, goals, cpu_name="client CPU"):
    """Prints both sides per operation, the median ratios with their middle
    half, and for each goal ({"wall": 1.05, "cpu": 1.0}) whether it is met.
    Returns True when every goal is met."""
    print(f"{title}: {measured_name} against {reference_name}, "
          f"median of {len(result.measured)} interleaved block pairs of {result.per_block} operations")
    for side, name in (("reference", reference_name), ("measured", measured_name)):
        print(f"  {name}: {result.per_op(side, 'wall'):.2f} us wall, {result.per_op(side, 'cpu'):.2f} us {cpu_name}")
    met = True
    for kind in ("wall", "cpu"):
        lo, hi = result.spread(kind)
        line = f"  {kind} ratio: {result.ratio(kind):.3f}x (middle half {lo:.3f}-{hi:.3f})"
        if kind in goals:
            ok = result.ratio(kind) <= goals[kind]
            met = met and ok
            line += f"; goal <= {goals[kind]:.2f}x: {verdict(result.ratio(kind), goals[kind])}"
        print(line)
    return met


def cpu_model():
    """The processor's model name as /proc/cpuinfo gives it (each distinct
    name once), or "not read"."""
    try:
        with open("/proc/cpuinfo") as f:
            names = [line.split(":", 1)[1].strip() for line in f if line.startswith("model name")]
    except OSError:
        names = []
    return "; ".join(dict.fromkeys(names)) or "not read"


def tree_commit():
    """The commit of the tree bench/ is in, marked when files it tracks have
    changed since; "not a git tree" otherwise."""
    top = pathlib.Path(__file__).resolve().parent.parent

    def git(*args):
        return subprocess.run(["git", "-C", str(top), *args], capture_output=True, text=True, timeout=10)

    try:
        head = git("rev-parse", "--short=12", "HEAD")
        if head.returncode:
            return "not a git tree"
        changed = git("status", "--porcelain", "--untracked-files=no").stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "git not run"
    return head.stdout.strip() + (" with uncommitted changes" if changed else "")


def machine_line():
    """What a figure was made on, read from the system when it is made."""
    affinity = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else "unknown"
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    return (f"machine: CPU {cpu_model()}; {os.cpu_count()} processors, {affinity} of them this process's; "
            f"kernel {platform.release()}; {platform.python_implementation()} {platform.python_version()}; "
            f"load average (1, 5, 15 min) {load}; tree {tree_commit()}")


_machine_printed = False


def print_machine():
    """Prints the machine line, once a process."""
    global _machine_printed
    if not _machine_printed:
        _machine_printed = True
        print(machine_line(), flush=True)


def need_package():
    """Exits when orvanta cannot be imported; otherwise prints the machine
    line and where the package benchmarked comes from: the first lines of
    every benchmark."""
    try:
        import orvanta
    except ImportError:
        sys.exit("orvanta is not importable: " + PYTHONPATH_HINT)
    print_machine()
    print(f"package: {pathlib.Path(orvanta.__file__).resolve().parent}")
