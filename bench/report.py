"""A digest of one `make bench` log for filling README's table and
docs/performance.md from a single run: for each benchmark, its machine line
(read from the system when it ran), the load printed, every comparison with
its wall and client-CPU ratios on one line, the acknowledgement's price, and
its goals with their verdicts; the run's first and last lines (uptime, the
benchmarks that missed a goal) at the top. Reads the log named, or standard
input:
    make bench 2>&1 | tee bench.log; python3 bench/report.py bench.log
"""

import re
import sys

START = re.compile(r"^==== bench/(\S+)\.py")
HEADER = re.compile(r"^(\S.*): (.+) against (.+), median of \d+ interleaved block pairs")
RATIO = re.compile(r"^\s+(wall|cpu) ratio: (\S+) \(middle half (\S+)\)(.*)$")
SIDE = re.compile(r"^\s+.+: [\d.]+ us wall, [\d.]+ us ")
KEPT = ("machine:", "package:", "load", "  the acknowledgement's price", "---- ", "  exchange rate",
        "  1 MiB programmed", "  8 threads reach", "  8 processes")
# A mechanism's verdict line ("<name>: <figure>: with it ..., without it ...").
MECHANISM = re.compile(r"^  \w+: .+: with it .+, without it ")
VERDICT = re.compile(r"^\S+: (every goal met|\d+ of \d+ goals)")


def digest(lines):
    out, head, current, pending = [], [], None, None
    for line in lines:
        line = line.rstrip("\n")
        m = START.match(line)
        if m:
            current = m.group(1)
            out.append(f"\n### {current}")
            continue
        if current is None:
            head.append(line)
            continue
        if line.startswith("make bench:"):
            head.append(line)
            continue
        m = RATIO.match(line)
        if m and pending is not None:
            kind = "wall" if m.group(1) == "wall" else "client CPU"
            pending += f" {kind} {m.group(2)} ({m.group(3)}){m.group(4)};"
            if m.group(1) == "cpu":
                out.append(pending.rstrip(";"))
                pending = None
            continue
        if SIDE.match(line):  # each side's own figures, between a heading and its ratios
            continue
        if pending is not None:  # a heading whose figures are lines of its own
            out.append(pending.rstrip(":"))
            pending = None
        m = HEADER.match(line)
        if m:
            pending = f"- {m.group(1)}: {m.group(2)} against {m.group(3)}:"
            continue
        if line.startswith(KEPT) or MECHANISM.match(line) or VERDICT.match(line) or " goal" in line:
            out.append(line.strip() if line.startswith("  ") else line)
    return ["## make bench digest", *head, *out]


def main(argv):
    with (open(argv[1]) if len(argv) > 1 else sys.stdin) as f:
        print("\n".join(digest(f)))


if __name__ == "__main__":
    main(sys.argv)
