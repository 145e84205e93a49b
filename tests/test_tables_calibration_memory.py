"""What a calibration table costs in memory: a device keeps its table for
its whole life, and nearly all of it is step data (the DATA entries). A
program built against the core (tests/native/calibration_bytes.cpp) reads a
table of a device's shape and counts the bytes the C library's allocator
holds for it once read."""

import os
import pathlib
import shutil
import subprocess

import pytest

from sim.core_fakes import COMPILES, WARNINGS, package_libraries

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

ROOT = pathlib.Path(__file__).resolve().parent.parent
BYTES_PER_ENTRY = 32


@pytest.fixture(scope="module")
def counter(tmp_path_factory):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's allocator pads every block: its counts say nothing of the store")
    if shutil.which("g++") is None:
        pytest.fail("g++ is needed to build the allocation counter")
    pkg = package_libraries()
    out = tmp_path_factory.mktemp("native") / "calibration_bytes"
    subprocess.run(
        ["g++", "-std=c++20", *WARNINGS, "-O1", "-DFMT_HEADER_ONLY=1", f"-I{ROOT / 'src'}",
         str(ROOT / "tests" / "native" / "calibration_bytes.cpp"), str(pkg / "liborvanta_core.so"),
         f"-Wl,-rpath,{pkg}", "-o", str(out)],
        check=True,
    )
    return out


# boards, COM steps per board and mode, channels, gains, phases
@pytest.mark.parametrize("shape", [(1, 2, 16, 40, 32), (2, 1, 4, 20, 64)])
def test_step_data_fits_in_a_few_bytes_per_entry(counter, shape):
    run = subprocess.run([str(counter), *map(str, shape)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    entries, held = map(int, run.stdout.split())
    boards, coms, channels, gains, phases = shape
    assert entries == boards * 2 * coms * channels * gains * phases
    assert 0 < held <= BYTES_PER_ENTRY * entries, f"{held / entries:.1f} B per DATA entry"
