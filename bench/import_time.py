"""Time to import every orvanta module, as a ratio against `python -c pass`.

Both are measured in this run, best of several fresh interpreters each.
"""

import pkgutil
import subprocess
import sys

import orvanta
from timing import best_of

REPEATS = 7


def modules():
    names = []
    for info in pkgutil.walk_packages(orvanta.__path__, "orvanta."):
        # The shared libraries beside the modules are not modules.
        if not info.name.rsplit(".", 1)[-1].startswith("lib"):
            names.append(info.name)
    return sorted(names)


def interpreter_time(code):
    return best_of(lambda: subprocess.run([sys.executable, "-c", code], check=True), REPEATS)


def main():
    names = modules()
    reference = interpreter_time("pass")
    imports = interpreter_time("; ".join(f"import {n}" for n in names) or "pass")
    print(f"modules: {', '.join(names)}")
    print(f"python -c pass: {reference * 1e3:.1f} ms; import all orvanta modules: {imports * 1e3:.1f} ms")
    print(f"import_time ratio: {imports / reference:.2f}x (extra {1e3 * (imports - reference):.1f} ms)")


if __name__ == "__main__":
    main()
