"""The saved fuzz corpora (fuzz/corpus/<target>) replayed through their
targets against the core under test: every input that once reached a parser
of outside input still parses or fails cleanly, so a crash the fuzzer found
stays fixed. Under the sanitizer build the core carries ASan/UBSan, and a
report ends the replay."""

import os
import pathlib
import shutil
import subprocess

import pytest

from sim.core_fakes import WARNINGS, package_libraries

ROOT = pathlib.Path(__file__).resolve().parent.parent
FUZZ = ROOT / "fuzz"
TARGETS = sorted(p.name for p in (FUZZ / "corpus").iterdir())
CORE = package_libraries() / "liborvanta_core.so"


@pytest.fixture(scope="session")
def replayers(tmp_path_factory):
    """Builds a replay program per target, all at once (g++, as the core)."""
    if shutil.which("g++") is None:
        pytest.fail("g++ is needed to build the fuzz replay programs")
    out = tmp_path_factory.mktemp("replay")
    builds = {}
    for target in TARGETS:
        cmd = ["g++", "-std=c++20", *WARNINGS, "-O1", "-DFMT_HEADER_ONLY=1", "-I", str(ROOT / "src"),
               str(FUZZ / f"{target}.cpp"), str(FUZZ / "replay.cpp"), str(CORE),
               f"-Wl,-rpath,{CORE.parent}", "-o", str(out / target)]
        builds[target] = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for target, proc in builds.items():
        log, _ = proc.communicate(timeout=500)
        assert proc.returncode == 0, log
    return out


def test_every_target_has_a_corpus():
    sources = sorted(p.stem for p in FUZZ.glob("*.cpp") if p.stem != "replay")
    assert sources == TARGETS
    assert {"json", "reply", "scan_entry", "usb_ack"} <= set(TARGETS)


# The first test pays for building every replayer (over a minute on a
# loaded machine), which pytest-timeout counts in its limit.
@pytest.mark.timeout(600)
@pytest.mark.parametrize("target", TARGETS)
def test_saved_corpus_replays_cleanly(replayers, target):
    inputs = sorted(str(p) for p in (FUZZ / "corpus" / target).iterdir())
    assert 0 < len(inputs) <= 500
    env = dict(os.environ, UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    run = subprocess.run([str(replayers / target), *inputs], capture_output=True, text=True, env=env, timeout=240)
    assert run.returncode == 0, run.stderr[-4000:]
    assert run.stdout == f"replayed {len(inputs)}\n"
