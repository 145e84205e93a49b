"""Time to import every orvanta module beyond starting a bare interpreter.

The modules are found from the package's files, so a module a family adds
is counted without editing this benchmark: every folder of the package with
an __init__.py is a package (a module itself), and every file in it whose
suffix Python imports (.py, the extension suffixes) is a module, except the
shared libraries beside the modules (lib*.so), which no import names.

Timed: fresh interpreters, one per block, started and waited for,
alternating between `python -c pass` and `python -c "import <m1>; import
<m2>; ..."` with every module found (the order inside a pair alternates
too); the figure is the median over 51 pairs of the difference (one start-up
varies by several ms on a loaded machine; with fewer pairs the median moved
by a ms and more from run to run), in wall time and in the CPU time of the
child process, printed with the middle half of the pair differences. The
interpreter's start-up is in both blocks of a pair; its exit is in both too,
so the objects the modules made are collected inside the measured block.
Goal: all modules <= 20 ms over the bare interpreter, judged on that median
alone. The start-up of an environment may import modules of its own
(site-packages' .pth files), which then cost the package nothing; when the
package can be imported without site (a build tree on PYTHONPATH), the same
comparison is repeated with `python -S`, for the cost on an interpreter that
starts with nothing: reported, no goal. Run with the built
package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/import_time.py
Where the time goes: PYTHONPATH=build/dev/pkg python3 -X importtime -c "import orvanta.OrvantaService"
"""

import importlib.machinery
import os
import pathlib
import statistics
import subprocess
import sys

from timing import children_cpu, compare, finish, need_package

PAIRS = 51
GOAL_MS = 20.0


def modules():
    import orvanta

    root = pathlib.Path(orvanta.__file__).parent
    # Longest first: ".cpython-311-x86_64-linux-gnu.so" before ".so".
    suffixes = sorted(importlib.machinery.all_suffixes(), key=len, reverse=True)
    names = []
    for folder, subfolders, files in os.walk(root):
        if "__init__.py" not in files:
            subfolders.clear()  # not a package: nothing below it is imported as part of orvanta
            continue
        package = ".".join(("orvanta", *pathlib.Path(folder).relative_to(root).parts))
        names.append(package)
        for f in files:
            suffix = next((s for s in suffixes if f.endswith(s)), None)
            if suffix is None or f == "__init__.py" or f.startswith("lib"):
                continue
            names.append(f"{package}.{f[:-len(suffix)]}")
    return sorted(set(names))


def interpreter(code, *options):
    return lambda: subprocess.run([sys.executable, *options, "-c", code], check=True)


def measure(names, *options, goal=True):
    bare = " ".join(["python", *options, "-c pass"])
    result = compare(interpreter("; ".join(f"import {n}" for n in names), *options), interpreter("pass", *options),
                     1, pairs=PAIRS, warmup=2, cpu_clock=children_cpu)
    print(f"import_time: {len(names)} modules against {bare}, median of {PAIRS} interleaved pairs of fresh interpreters "
          f"(start-up, the imports and the exit timed)")
    print(f"  {bare}: {result.per_op('reference', 'wall') / 1e3:.1f} ms wall, "
          f"{result.per_op('reference', 'cpu') / 1e3:.1f} ms CPU")
    print(f"  import all: {result.per_op('measured', 'wall') / 1e3:.1f} ms wall, "
          f"{result.per_op('measured', 'cpu') / 1e3:.1f} ms CPU")
    extra = result.difference("wall") / 1e3
    lo, _, hi = statistics.quantiles([(m[0] - r[0]) * 1e3 for m, r in zip(result.measured, result.reference)], n=4)
    print(f"  extra: {extra:.2f} ms wall (middle half of the pairs {lo:.2f}-{hi:.2f}), "
          f"{result.difference('cpu') / 1e3:.2f} ms CPU"
          + (f"; goal <= {GOAL_MS:.0f} ms: {'met' if extra <= GOAL_MS else 'NOT met'}" if goal else "; no goal"))
    return extra


def main():
    need_package()
    names = modules()
    print(f"modules: {', '.join(names)}")
    extra = measure(names)
    if subprocess.run([sys.executable, "-S", "-c", "import orvanta"], capture_output=True).returncode == 0:
        measure(names, "-S", goal=False)
    return finish("import_time", [(f"every module imported <= {GOAL_MS:.0f} ms beyond python -c pass "
                                   f"({extra:.2f} ms wall)", extra <= GOAL_MS)])


if __name__ == "__main__":
    sys.exit(main())
