"""The core binds what it refers to of its own at link time, except the
global data named in cmake/core_dynamic.list: a program linked against the
core keeps a copy of such data of its own (a copy relocation), and the core
must use that copy too. Every global data symbol the core exports is on the
list, so none added later is silently split in two."""

import pathlib
import re
import shutil
import subprocess

from sim.core_fakes import package_libraries

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORE = package_libraries() / "liborvanta_core.so"
LISTED = set(re.findall(r'"([^"]+)";', (ROOT / "cmake" / "core_dynamic.list").read_text()))
# What a sanitizer build adds beside each global.
SANITIZER = ("__odr_asan", "__asan", "__ubsan", "__sancov")


def exported_global_data():
    if shutil.which("nm") is None:
        raise AssertionError("nm is needed to read the core's symbols")
    out = subprocess.run(["nm", "-D", "-C", "--defined-only", str(CORE)], capture_output=True, text=True,
                         check=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split(maxsplit=2)
        # Non-weak global data (initialised, read-only or not, or zeroed);
        # weak and unique objects are read-only records and tables.
        if len(parts) == 3 and parts[1] in "BDGRS" and not parts[2].startswith(SANITIZER):
            found.add(parts[2])
    return found


def test_every_global_datum_of_the_core_stays_interposable():
    assert exported_global_data() == LISTED


def test_the_core_refers_to_its_listed_data_through_its_symbols():
    out = subprocess.run(["readelf", "-rW", "-C", str(CORE)], capture_output=True, text=True, check=True).stdout
    referred = {name for name in LISTED if re.search(r"R_\w+_(GLOB_DAT|64|ABS64)\s+\S+\s+" + re.escape(name) + r"\b", out)}
    assert referred == LISTED
