"""The fake USB-to-SPI bridge as fixtures (loaded by tests/conftest.py as a
plugin): `libdirs` builds the bridge libraries once per session, `bridge_child` runs
a test's code in a fresh interpreter against one of them.

The bridge library is loaded once per process, so every case runs its code
in a fresh interpreter whose LD_LIBRARY_PATH points at the fake library
(tests/fakes/fake_bridge.cpp, compiled once per session), at a broken one,
or at nothing. The fake records every call in a trace file; the child
reports its results and the "Comm" log records as JSON.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

from sim.core_fakes import WARNINGS
from sim.logs import CPP_NAMES

FAKES = pathlib.Path(__file__).parent.parent / "fakes"
LIB = "libft4222.so"
MODULE = "Vesk-0620|FT1234|4660"

PRELUDE = """
import gc, json, logging, os, sys, threading, time
records = []
class _Keep(logging.Handler):
    # A record logged at exception level is kept as a handler shows it: the
    # message, then the failure on the lines below.
    def emit(self, r):
        shown = r.getMessage()
        if r.exc_info:
            shown += "\\n" + logging.Formatter().formatException(r.exc_info)
        records.append([r.name, r.levelname, shown])
logging.getLogger().addHandler(_Keep())
logging.getLogger().setLevel(logging.DEBUG)
from orvanta.VYXCommService import _USBConn, _USBScanner, _SPIRet, _SPITracSeq, DevConnection
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType
out = {}
def ret(r):
    return [r.RetCode.name, r.RetMsg, r.RetData]
def mark(label):
    logging.getLogger("Comm").info("--- " + label)
    trace = os.environ.get("FAKE_BRIDGE_TRACE")
    if trace:
        with open(trace, "a") as f:
            f.write("--- " + label + "\\n")
"""

EPILOGUE = """
print(json.dumps({"out": out, "log": records}))
"""


def _gcc(out, source, *extra):
    subprocess.run(["g++", "-std=c++17", *WARNINGS, "-shared", "-fPIC", "-O1", "-o", str(out), str(source), *extra], check=True)


@pytest.fixture(scope="session")
def libdirs(tmp_path_factory):
    """Folders holding a working fake, a library without the entry points,
    and one whose own dependency is missing."""
    if shutil.which("g++") is None:
        pytest.fail("g++ is needed to build the fake bridge library")
    root = tmp_path_factory.mktemp("bridge")
    dirs = {name: root / name for name in ("fake", "empty", "nodep", "dep")}
    for d in dirs.values():
        d.mkdir()
    _gcc(dirs["fake"] / LIB, FAKES / "fake_bridge.cpp")
    empty = root / "empty.cpp"
    empty.write_text("extern \"C\" int unrelated_entry() { return 0; }\n")
    _gcc(dirs["empty"] / LIB, empty)
    _gcc(dirs["dep"] / "libbridgedep.so", empty)
    _gcc(dirs["nodep"] / LIB, empty, f"-L{dirs['dep']}", "-lbridgedep")
    return dirs


class Run:
    def __init__(self, out, log, trace):
        self.out = out
        self.log = log
        self.trace = trace

    def comm(self, level=None):
        return [m for (n, lv, m) in self.log if n == "Comm" and (level is None or lv == level)]

    def section(self, label):
        """Comm messages and bridge calls after mark(label), up to the next mark."""
        def cut(lines):
            start = lines.index("--- " + label) + 1
            rest = lines[start:]
            ends = [i for i, l in enumerate(rest) if l.startswith("--- ")]
            return rest[: ends[0]] if ends else rest

        return cut(self.comm()), cut(self.trace)


@pytest.fixture
def bridge_child(libdirs, tmp_path):
    def go(code, lib="fake", devices=MODULE, **env):
        trace = tmp_path / "trace.txt"
        trace.write_text("")
        child = dict(os.environ)
        child["LD_LIBRARY_PATH"] = str(libdirs[lib]) if lib else ""
        child["FAKE_BRIDGE_DEVICES"] = devices
        child["FAKE_BRIDGE_TRACE"] = str(trace)
        child["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        for k in ("FAKE_BRIDGE_PAYLOAD", "FAKE_BRIDGE_RET_CODE", "FAKE_BRIDGE_FAIL",
                  "FAKE_BRIDGE_READ_FAULTS", "FAKE_BRIDGE_WRITE_FAULTS"):
            child.pop(k, None)
        child.update({f"FAKE_BRIDGE_{k.upper()}": v for k, v in env.items()})
        script = PRELUDE + textwrap.dedent(code) + EPILOGUE
        p = subprocess.run([sys.executable, "-c", script], env=child, capture_output=True, text=True, timeout=50)
        assert p.returncode == 0, p.stderr
        data = json.loads(p.stdout.strip().splitlines()[-1])
        assert not [m for (_, _, m) in data["log"] if any(n in m for n in CPP_NAMES)]
        return Run(data["out"], data["log"], trace.read_text().splitlines())

    return go
