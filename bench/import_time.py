"""Import time of the package, against importing `logging` and `enum`, in a
plain virtual environment.

Timed: fresh interpreters of a virtual environment made for the run (no
pip, nothing in its site-packages, so no site hook imports a module before
the script starts), started and waited for, with the package's folder on
PYTHONPATH. Five commands in each round, the order rotating from round to
round: `python -c pass`, `python -c "import logging, enum"` (the reference:
the two standard modules a script that logs and names its modes imports
anyway), `python -c "import orvanta.OrvantaService"` (what every script
starts with), one command importing every module of the package, and the
import of OrvantaService followed by one `OrvantaService(working_root=...)`
(what every script does next; the first service sets its logging up, which
loads `logging`), its working root one folder of the run, the same every
round (its folders are made in the warm-up rounds). For
each command, the time beyond `python -c pass` of the same round; the
figures are the medians over the rounds, in wall time and in the CPU time
of the child process, and the ratios are those medians divided by the
reference's, printed with the middle half of the per-round ratios. The
interpreter's start-up and exit are in every command, so the objects the
modules made are collected inside the measured region.
Goals: `import orvanta.OrvantaService` <= 1.0x the reference, every module
<= 2.0x, both in wall time. The import with one service is reported beside
them against the same reference, with no goal.

The modules are found from the package's files, so a module a family adds
is counted without editing this benchmark: every folder of the package with
an __init__.py is a package (a module itself), and every file in it whose
suffix Python imports (.py, the extension suffixes) is a module, except the
shared libraries beside the modules (lib*.so), which no import names.
Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/import_time.py
Where the time goes: PYTHONPATH=build/dev/pkg python3 -X importtime -c "import orvanta.OrvantaService"
"""

import importlib.machinery
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import venv

from timing import children_cpu, finish, interleaved_rounds, need_package, verdict

ROUNDS = 51
GOALS = {"service": 1.0, "every module": 2.0, "one service": None}  # None: reported, no goal
REFERENCE = "import logging, enum"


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


def plain_environment(folder):
    """A virtual environment without pip: its site-packages is empty."""
    venv.EnvBuilder(with_pip=False, symlinks=True).create(folder)
    return str(pathlib.Path(folder, "bin", "python"))


def started(python, code, env):
    return lambda: subprocess.run([python, "-c", code], check=True, env=env)


def main():
    need_package()
    import orvanta

    names = modules()
    package_parent = str(pathlib.Path(orvanta.__file__).parent.parent)
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = package_parent
    commands = {
        "pass": "pass",
        "reference": REFERENCE,
        "service": "import orvanta.OrvantaService",
        "every module": "; ".join(f"import {n}" for n in names),
    }
    with tempfile.TemporaryDirectory(prefix="orvanta-import-") as folder:
        python = plain_environment(folder)
        root = pathlib.Path(folder, "service-root")
        root.mkdir()
        commands["one service"] = (f"from orvanta.OrvantaService import OrvantaService; "
                                   f"OrvantaService(working_root={str(root)!r})")
        at_start = subprocess.run([python, "-c", "import sys; print(len(sys.modules))"], env=env,
                                  capture_output=True, text=True, check=True).stdout.strip()
        print(f"import_time: a plain virtual environment of {sys.version.split()[0]} ({at_start} modules loaded "
              f"at start-up), the package from {package_parent}; {len(names)} modules: {', '.join(names)}")
        rounds = interleaved_rounds({k: started(python, c, env) for k, c in commands.items()}, ROUNDS,
                                    cpu_clock=children_cpu)
    print(f"median of {ROUNDS} rounds of fresh interpreters (start-up, the imports and the exit timed), "
          f"each command beyond `python -c pass` of its round:")
    beyond = {k: [(w - p[0], c - p[1]) for (w, c), p in zip(rounds[k], rounds["pass"])] for k in commands if k != "pass"}
    median = {k: tuple(statistics.median(r[i] for r in v) * 1e3 for i in (0, 1)) for k, v in beyond.items()}
    base = statistics.median(w for w, _ in rounds["pass"]) * 1e3
    print(f"  python -c pass: {base:.1f} ms wall")
    print(f"  {REFERENCE}: {median['reference'][0]:.2f} ms wall, {median['reference'][1]:.2f} ms CPU beyond")
    goals = []
    shown = {"service": commands["service"], "every module": "every module",
             "one service": "import orvanta.OrvantaService and one OrvantaService(...)"}
    for key, goal in GOALS.items():
        wall, cpu = median[key]
        ratio = wall / median["reference"][0]
        per_round = [m[0] / r[0] for m, r in zip(beyond[key], beyond["reference"]) if r[0] > 0]
        lo, _, hi = statistics.quantiles(per_round, n=4)
        verdict_text = "no goal" if goal is None else f"goal <= {goal:.1f}x wall: {verdict(ratio, goal)}"
        print(f"  {shown[key]}: {wall:.2f} ms wall, {cpu:.2f} ms CPU "
              f"beyond; {ratio:.2f}x the reference's wall (middle half of the rounds {lo:.2f}-{hi:.2f}), "
              f"{cpu / median['reference'][1]:.2f}x its CPU; {verdict_text}")
        if goal is not None:
            goals.append((f"{key} <= {goal:.1f}x `{REFERENCE}` beyond `python -c pass` ({ratio:.2f}x)",
                          ratio <= goal))
    return finish("import_time", goals)


if __name__ == "__main__":
    sys.exit(main())
