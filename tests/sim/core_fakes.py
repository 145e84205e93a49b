"""C++ fakes built against the core of the package under test and loaded into
the process: a family that exists only in C++ adds its registry row when its
library loads. Each is one source file of tests/fakes/."""

import ctypes
import pathlib
import shutil
import subprocess

import pytest

FAKES = pathlib.Path(__file__).resolve().parent.parent / "fakes"
SRC = FAKES.parent.parent / "src"
# Every C++ source of the tree that a test compiles (fakes, native programs,
# fuzz replayers) is held to the warnings the package's own targets are built
# with, and a warning fails its build.
WARNINGS = ["-Wall", "-Wextra", "-Werror"]

# pytest-timeout's limit counts a test's fixtures, so the first test of a
# module whose fixture compiles C++ here pays for the compile: 10-20 s on a
# loaded machine (several suites side by side), three times that on a slower
# one. Such a module's tests take this limit (`pytestmark = COMPILES`).
COMPILES = pytest.mark.timeout(180)


def package_libraries():
    """The package's folder of its shared libraries (the core and the
    bindings), which is no package: module walks pass it by."""
    import orvanta

    return pathlib.Path(orvanta.__file__).resolve().parent / ".libs"


def load_core_fake(source, out_dir):
    """Compiles tests/fakes/<source> into out_dir and loads it (ctypes.CDLL)."""
    if shutil.which("g++") is None:
        pytest.fail(f"g++ is needed to build {source}")
    pkg = package_libraries()
    out = pathlib.Path(out_dir) / f"lib{pathlib.Path(source).stem}.so"
    subprocess.run(
        ["g++", "-std=c++20", *WARNINGS, "-shared", "-fPIC", "-O0", "-DFMT_HEADER_ONLY", f"-I{SRC}",
         "-o", str(out), str(FAKES / source), f"-L{pkg}", "-lorvanta_core", f"-Wl,-rpath,{pkg}"],
        check=True,
    )
    return ctypes.CDLL(str(out))
