"""The sanitizer run's reports reach a reader (docs/sanitizers.md): each
process writes them to files in the run's folder, ASan's and UBSan's alike,
and the suite fails the test during which one appeared."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from sim.core_fakes import WARNINGS

TESTS = pathlib.Path(__file__).resolve().parent

# An inner session's test and fixture, each writing a report file when its
# case says so: "call" in the test, "teardown" after the fixture's yield,
# "grown" to a report file that was there before the session and was read.
INNER = """
import os, pathlib, pytest

FOLDER = pathlib.Path(os.environ["INNER_REPORTS"])
WHEN = os.environ["INNER_WHEN"]

def report(name, text):
    with open(FOLDER / name, "a") as f:
        f.write(text)

@pytest.fixture
def child():
    yield
    if WHEN == "teardown":
        report("report.200.asan", "ERROR: AddressSanitizer: heap-use-after-free")

def test_inner(child):
    if WHEN == "call":
        report("report.100.ubsan", "x.cpp:1:2: runtime error: load of misaligned address")
    if WHEN == "grown":
        report("report.1.ubsan", "y.cpp:3:4: runtime error: signed integer overflow")
"""


def run_inner(tmp_path, when, active=True):
    folder = tmp_path / "reports"
    folder.mkdir()
    # A report from before the session: read at its start, not the test's.
    (folder / "report.1.ubsan").write_text("z.cpp:5:6: runtime error: old\n")
    (tmp_path / "test_inner.py").write_text(INNER)
    env = dict(os.environ, INNER_REPORTS=str(folder), INNER_WHEN=when, PYTHONPATH=str(TESTS))
    env.pop("ORVANTA_SAN_REPORTS", None)
    if active:
        env["ORVANTA_SAN_REPORTS"] = str(folder)
    return subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "sim.sanitizer_reports",
         "--rootdir", str(tmp_path), str(tmp_path / "test_inner.py")],
        capture_output=True, text=True, cwd=tmp_path, env=env, timeout=120)


@pytest.mark.parametrize("when, phase, shown, summary", [
    ("call", "call", "runtime error: load of misaligned address", "1 failed"),
    ("teardown", "teardown", "AddressSanitizer: heap-use-after-free", "1 passed, 1 error"),
    ("grown", "call", "runtime error: signed integer overflow", "1 failed"),
])
def test_a_report_fails_the_test_it_came_during(tmp_path, when, phase, shown, summary):
    run = run_inner(tmp_path, when)
    assert run.returncode == pytest.ExitCode.TESTS_FAILED, run.stdout
    assert shown in run.stdout
    assert f"sanitizer reports during {phase} of test_inner.py::test_inner" in run.stdout
    assert summary in run.stdout.splitlines()[-1]
    # The report from before the session is nobody's in it.
    assert "runtime error: old" not in run.stdout


@pytest.mark.parametrize("when, active", [("none", True), ("call", False)])
def test_no_failure_without_a_new_report_or_outside_the_run(tmp_path, when, active):
    run = run_inner(tmp_path, when, active)
    assert run.returncode == pytest.ExitCode.OK, run.stdout
    assert "1 passed" in run.stdout.splitlines()[-1]


@pytest.mark.skipif("libasan" not in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer run's build alone routes UBSan's reports (docs/sanitizers.md)")
def test_ubsan_and_asan_reports_go_to_their_files(tmp_path):
    """GCC's UBSan runtime leaves its own reports on standard error whatever
    log_path says, and its first report moves ASan's: the sanitized core
    sends UBSan's to UBSAN_OPTIONS' log_path. A library of the test's own
    carries one of each fault, called after the core is loaded."""
    if shutil.which("gcc") is None:
        pytest.fail("gcc is needed to build the faulty library")
    source = tmp_path / "faults.c"
    source.write_text(textwrap.dedent("""\
        #include <limits.h>
        #include <stdlib.h>
        int overflow(int x) { return x + INT_MAX; }
        int past_the_end(int i) { char *p = malloc(4); int r = p[i]; free(p); return r; }
        """))
    lib = tmp_path / "libfaults.so"
    subprocess.run(["gcc", *WARNINGS, "-Wno-uninitialized", "-O0", "-shared", "-fPIC",
                    "-fsanitize=address,undefined", str(source), "-o", str(lib)], check=True)
    folder = tmp_path / "reports"
    folder.mkdir()
    env = dict(os.environ,
               ASAN_OPTIONS=f"detect_leaks=0:log_path={folder}/report:log_suffix=.asan",
               UBSAN_OPTIONS=f"print_stacktrace=1:log_path={folder}/report:log_suffix=.ubsan")
    code = f"import ctypes, orvanta.VYXPublic; lib = ctypes.CDLL({str(lib)!r}); lib.overflow(1); lib.past_the_end(9)"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode != 0
    assert "runtime error" not in run.stderr and "AddressSanitizer" not in run.stderr, run.stderr
    by_kind = {p.suffix: p.read_text() for p in folder.iterdir()}
    assert sorted(by_kind) == [".asan", ".ubsan"], sorted(folder.iterdir())
    assert "faults.c:3:" in by_kind[".ubsan"] and "signed integer overflow" in by_kind[".ubsan"]
    assert "heap-buffer-overflow" in by_kind[".asan"]
