"""Converter modules behind the USB-to-SPI bridge: library loading, the USB
connection with its frame exchange, and USB discovery.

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

from sim.logs import CPP_NAMES

FAKES = pathlib.Path(__file__).parent / "fakes"
LIB = "libft4222.so"
MISSING_HEAD = "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"
MISSING_TAIL = "for USB scanning then re-plugin again,or DO NOT scan USB interface."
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
    subprocess.run(["g++", "-std=c++17", "-shared", "-fPIC", "-O1", "-o", str(out), str(source), *extra], check=True)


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
def run(libdirs, tmp_path):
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


# ---- discovery --------------------------------------------------------------


@pytest.mark.parametrize(
    "devices, entries, accepted",
    [
        ("", [], []),
        (MODULE + ";Other bridge|FT9999|17", ["FT1234-0620,4660,23"], ["FT1234-0620", "Unknown"]),
        # Surrounding blanks do not matter, case does.
        (" Vesk-0620 | FT77 |5;vesk-0620|FT88|6", ["FT77-0620,5,23"], ["FT77-0620", "Unknown"]),
        (MODULE + ";Vesk-0620|FT5678|0", ["FT1234-0620,4660,23", "FT5678-0620,0,23"], ["FT1234-0620", "FT5678-0620"]),
    ],
)
def test_scan_lists_converter_modules(run, devices, entries, accepted):
    r = run(
        """
        s = _USBScanner()
        out["fresh"] = s._recv_queue
        r = s.scan()
        out["scan"] = ret(r)
        out["queue"] = s._recv_queue
        """,
        devices=devices,
    )
    assert r.out["fresh"] == []
    assert r.out["scan"] == ["OK", None, entries]
    assert r.out["queue"] == entries
    info = r.comm("INFO")
    assert info[:2] == ["Scan USB", f"Scanned {len(accepted)} USB devices"]
    assert [m.rsplit(" -> ", 1)[1] for m in info[2:]] == accepted
    assert all(m.startswith("Device Info: {'flags': ") for m in info[2:])
    assert [m for m in r.comm("DEBUG") if m.startswith("Importing: ")]


@pytest.mark.parametrize(
    "fail, entries",
    [
        ("enumerate", []),
        # Entries found before the failing device stay in the scanner's list.
        ("detail:1", ["FT1-0620,1,23"]),
    ],
)
def test_scan_failure_keeps_entries_found_before(run, fail, entries):
    r = run(
        """
        s = _USBScanner()
        out["scan"] = ret(s.scan())
        out["queue"] = s._recv_queue
        """,
        devices="Vesk-0620|FT1|1;Vesk-0620|FT2|2;Vesk-0620|FT3|3",
        fail=fail,
    )
    assert r.out["scan"] == ["ERROR_USB", "USB scan exception", entries]
    assert r.out["queue"] == entries
    assert r.comm("ERROR")[0].startswith("USB scan exception\n")


def test_scan_clears_previous_entries(run):
    r = run(
        """
        s = _USBScanner()
        s.scan()
        os.environ["FAKE_BRIDGE_DEVICES"] = ""
        out["second"] = ret(s.scan())
        out["queue"] = s._recv_queue
        """
    )
    assert r.out["second"] == ["OK", None, []] and r.out["queue"] == []


# ---- library missing or broken ------------------------------------------------


def test_without_library_only_usb_fails(run):
    r = run(
        """
        import importlib, pkgutil, orvanta
        out["modules"] = sorted(m.name for m in pkgutil.iter_modules(orvanta.__path__))
        for name in out["modules"]:
            importlib.import_module("orvanta." + name)
        from orvanta.VYXUtils import RetType, VER
        out["other"] = [str(RetType()), VER("v1.10.0") > VER("1.9.9")]
        class Loop(DevConnection):
            def initConnection(self): return True
            def getConnAvailable(self): return True
            def setConnTimeout(self, timeout=None): pass
            def sendCmd(self, cmd, rspType=None, user_delay=0.01): return RetType()
            def closeConnection(self): return True
        out["subclass"] = Loop().initConnection()

        s = _USBScanner()
        out["scan"] = ret(s.scan())
        mark("construct")
        c = _USBConn("FT1234-0620")
        mark("init")
        out["init"] = c.initConnection()
        out["ready"] = c.getConnAvailable()
        out["send"] = ret(c.sendCmd(b"\\x34\\x12\\x00\\x00"))
        """,
        lib=None,
    )
    assert "VYXCommService" in r.out["modules"]
    assert r.out["other"] == ["[RetType] OK", True] and r.out["subclass"] is True
    code, msg, data = r.out["scan"]
    assert (code, data) == ("ERROR_METHOD_NOT_FOUND", [])
    assert msg.startswith(MISSING_HEAD + "Please") and msg.endswith(MISSING_TAIL) and "\n" not in msg[len(MISSING_HEAD):]
    assert r.comm("ERROR")[0].startswith(msg + "\n")  # with the failure's description
    construct, _ = r.section("construct")
    assert len(construct) == 1 and construct[0].startswith(msg + "\n")
    init, _ = r.section("init")
    assert init[:2] == ["initUSBConnection", msg]
    assert r.out["init"] is False and r.out["ready"] is None
    assert r.out["send"][:2] == ["ERROR_COMM_NOT_INIT", "USB connection not ready, please check USB status"]


@pytest.mark.parametrize("lib", ["empty", "nodep"])
def test_present_but_unusable_library(run, lib):
    """A library that is there but cannot be used is not reported as missing."""
    r = run(
        """
        out["scan"] = ret(_USBScanner().scan())
        try:
            _USBConn("FT1234-0620")
            out["conn"] = "built"
        except Exception as e:
            out["conn"] = type(e).__name__
        """,
        lib=lib,
    )
    assert r.out["scan"] == ["ERROR_USB", "USB scan exception", []]
    assert r.out["conn"] == "RuntimeError"


# ---- opening and closing ------------------------------------------------------


@pytest.mark.parametrize(
    "sn, bridge",
    [
        ("FT1234-0620", "FT1234"),
        ("FT1234", "FT1234"),
        ("FT-06201234-0620", "FT1234"),
    ],
)
def test_open_probes_once(run, sn, bridge):
    r = run(
        f"""
        c = _USBConn({sn!r})
        out["serial"] = c._usb_serial
        out["before"] = c.getConnAvailable()
        mark("init")
        out["init"] = c.initConnection()
        out["after"] = c.getConnAvailable()
        """,
        devices=f"Vesk-0620|{bridge}|1",
    )
    assert r.out["serial"] == bridge
    assert (r.out["before"], r.out["init"], r.out["after"]) == (None, True, True)
    log, calls = r.section("init")
    # Mode single, clock / 4, idle low, leading edge, slave select 0; one
    # two-byte probe whose answer is only logged.
    assert calls == [f"open {bridge}", "init 1 2 0 0 1", "xfer 002F F0F0 1"]
    assert log == ["initUSBConnection", "[SEQ_ORIGINAL  ](02): 0xF0 0xF0 ", "initUSBConnection for USB/SPI OK"]


@pytest.mark.parametrize(
    "fail, devices, calls",
    [
        ("", "Other|FT9|1", ["open FT1234"]),
        ("open", MODULE, ["open FT1234"]),
        ("init", MODULE, ["open FT1234", "init 1 2 0 0 1", "uninit", "close"]),
        ("transfer", MODULE, ["open FT1234", "init 1 2 0 0 1", "xfer 002F failed 1", "uninit", "close"]),
    ],
)
def test_failed_open_changes_nothing(run, fail, devices, calls):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        mark("first")
        out["first"] = [c.initConnection(), c.getConnAvailable()]
        """,
        devices=devices,
        fail=fail,
    )
    assert r.out["first"] == [False, None]
    log, trace = r.section("first")
    assert trace == calls  # a handle opened on the way is released
    assert log[0] == "initUSBConnection"
    assert log[-1].startswith("USB exception while connecting to FT1234\n")


def test_failed_reopen_keeps_the_ready_device(run):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_FAIL"] = "init"
        mark("reopen")
        out["reopen"] = [c.initConnection(), c.getConnAvailable()]
        del os.environ["FAKE_BRIDGE_FAIL"]
        mark("send")
        out["send"] = ret(c.sendCmd(b"\\x34\\x12\\x00\\x00", user_delay=0))
        """
    )
    assert r.out["reopen"] == [False, True]
    assert r.section("reopen")[1] == ["open FT1234", "init 1 2 0 0 1", "uninit", "close"]
    assert r.out["send"] == ["OK", None, [1, 2]]
    assert len(r.section("send")[1]) == 2


def test_reopen_replaces_the_device(run):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("reopen")
        out["reopen"] = c.initConnection()
        """
    )
    assert r.out["reopen"] is True
    # The new device is set up before the old one is let go.
    assert r.section("reopen")[1] == ["open FT1234", "init 1 2 0 0 1", "xfer 002F F0F0 1", "uninit", "close"]


def test_close_lifecycle(run):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        mark("new")
        out["new"] = [c.closeConnection(), c.getConnAvailable()]
        mark("open")
        c.initConnection()
        mark("close")
        out["close"] = [c.closeConnection(), c.getConnAvailable()]
        mark("again")
        out["again"] = [c.closeConnection(), c.getConnAvailable()]
        mark("send")
        out["send"] = ret(c.sendCmd(b"\\x34\\x02\\x00\\x00", user_delay=0))
        mark("reuse")
        out["reuse"] = [c.initConnection(), ret(c.sendCmd(b"\\x34\\x12\\x00\\x00", user_delay=0))]
        """
    )
    assert r.out["new"] == [True, None]
    assert r.section("new") == (["USB connection not init, skip closing"], [])
    assert [m for (n, lv, m) in r.log if m == "USB connection not init, skip closing"] == [
        "USB connection not init, skip closing"
    ]
    assert [lv for (n, lv, m) in r.log if m == "USB connection not init, skip closing"] == ["DEBUG"]
    assert r.out["close"] == [True, False] and r.section("close") == (["closeUSBConn"], ["uninit", "close"])
    assert r.out["again"] == [True, False] and r.section("again") == (["closeUSBConn"], [])
    # A closed connection still dumps the frame, then finds no device.
    code, msg, _ = r.out["send"]
    assert (code, msg) == ("ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x02\\x00\\x00'")
    log, calls = r.section("send")
    assert calls == []
    assert log[:2] == ["[SEQ_ORIGINAL  ](04): 0x34 0x02 0x00 0x00 ", "[SEQ_WRITE_SEND](04): 0x0234 [00 00]"]
    assert log[2].startswith(msg + "\n") and len(log) == 3
    assert r.out["reuse"] == [True, ["OK", None, [1, 2]]]


def test_close_failure_is_reported(run):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_FAIL"] = "close"
        mark("close")
        out["close"] = [c.closeConnection(), c.getConnAvailable()]
        """
    )
    assert r.out["close"] == [False, False]
    log, calls = r.section("close")
    assert calls == ["uninit", "close"]
    assert log[0] == "closeUSBConn" and log[1].startswith("exception\n")


@pytest.mark.parametrize("opened", [False, True])
def test_destruction_releases_only_a_ready_device(run, opened):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        if {opened}:
            c.initConnection()
        mark("del")
        del c
        gc.collect()
        """
    )
    log, calls = r.section("del")
    assert log == []
    assert calls == (["uninit", "close"] if opened else [])


def test_timeout_is_accepted_and_ignored(run):
    r = run(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("t")
        out["t"] = [c.setConnTimeout(5), c.setConnTimeout(), c.getConnAvailable()]
        """
    )
    assert r.out["t"] == [None, None, True] and r.section("t") == ([], [])


# ---- frame exchange -------------------------------------------------------------

QUERY = "b'\\x34\\x12\\x00\\x00\\x00\\x00'"  # command id 0x1234: bit 12 set, four answer bytes
SETTER = "b'\\x34\\x02\\x0a\\x0b\\x0c\\x0d'"  # command id 0x0234: the payload is written
GOOD_READ = "002F0000000000000000 F0F03412000001020304 1"


@pytest.mark.parametrize(
    "frame, env, result, transfers",
    [
        (QUERY, {}, ["OK", None, [1, 2, 3, 4]], ["3412 F0F0 1", GOOD_READ]),
        (SETTER, {"payload": "AABBCCDD"}, ["OK", None, [0xAA, 0xBB, 0xCC, 0xDD]],
         ["34020A0B0C0D F0F000000000 1", "002F0000000000000000 F0F034020000AABBCCDD 1"]),
        # The answer is as long as the caller's frame, whatever the module holds.
        ("b'\\x00\\x10'", {}, ["OK", None, []], ["0010 F0F0 1", "002F00000000 F0F000100000 1"]),
        ("bytearray(b'\\x34\\x12\\x00\\x00')", {"payload": "7F"}, ["OK", None, [0x7F, 0]],
         ["3412 F0F0 1", "002F000000000000 F0F0341200007F00 1"]),
        # 0x0050 has no read step.
        ("b'\\x50\\x00\\x01'", {}, ["OK", None, None], ["500001 F0F000 1"]),
        ("b''", {}, ["OK", None, None], []),
        # Two wrong headers, then a good answer: the read request alone is repeated.
        (QUERY, {"read_faults": "header,header"}, ["OK", None, [1, 2, 3, 4]],
         ["3412 F0F0 1", "002F0000000000000000 FFFF3412000001020304 1",
          "002F0000000000000000 FFFF3412000001020304 1", GOOD_READ]),
        (QUERY, {"read_faults": "cmd_id,cmd_id,cmd_id"},
         ["ERROR_SEND_CMD", "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)", None],
         ["3412 F0F0 1"] + ["002F0000000000000000 F0F03513000001020304 1"] * 3),
        # The last attempt's failure is the one reported.
        (QUERY, {"read_faults": "cmd_id,cmd_id,header"},
         ["ERROR_SEND_CMD", "Wrong ACK, please check USB connection and your device is powered on.", None],
         ["3412 F0F0 1", None, None, None]),
        (QUERY, {"ret_code": "1"}, ["ERROR", "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD", None],
         ["3412 F0F0 1", "002F0000000000000000 F0F03412010001020304 1"]),
        (QUERY, {"ret_code": "2"}, ["ERROR", "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION", None],
         ["3412 F0F0 1", "002F0000000000000000 F0F03412020001020304 1"]),
        (QUERY, {"ret_code": "3"}, ["ERROR", "FW return error: 3:_SPIRet.SPI_RET_ERROR", None],
         ["3412 F0F0 1", None]),
        # A code the module should never send fails the exchange at once.
        (QUERY, {"ret_code": "7"},
         ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'\\x00/\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'", None],
         ["3412 F0F0 1", None]),
        # A bad write acknowledgement uses up one attempt; the command is not written again.
        (QUERY, {"write_faults": "header"}, ["OK", None, [1, 2, 3, 4]], ["3412 FFFF 1", GOOD_READ]),
        (QUERY, {"write_faults": "header", "read_faults": "header,header"},
         ["ERROR_SEND_CMD", "Wrong ACK, please check USB connection and your device is powered on.", None],
         ["3412 FFFF 1", None, None]),
        (QUERY, {"fail": "transfer"}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x12'", None],
         ["3412 failed 1"]),
        # Frames too short to carry a command id, and frames that are not bytes.
        ("b'\\x34'", {}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4'", None], []),
        ("'4\\x12'", {}, ["ERROR_SEND_CMD", "USB/SPI cmd exception: b''", None], []),
    ],
)
def test_frame_exchange(run, frame, env, result, transfers):
    settings = {f"FAKE_BRIDGE_{k.upper()}": v for k, v in env.items()}
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ.update({settings!r})
        mark("send")
        out["send"] = ret(c.sendCmd({frame}, user_delay=0))
        """
    )
    assert r.out["send"] == result
    calls = r.section("send")[1]
    assert len(calls) == len(transfers)
    for got, want in zip(calls, transfers):
        if want is not None:
            assert got == "xfer " + want


def test_two_threads_on_one_connection_each_get_their_own_answers(run):
    # The module answers a read request for the last command written; with
    # both threads' transactions interleaved, a read would meet the other
    # thread's command id and fail.
    r = run(
        """
        c = _USBConn("FT1234-0620")
        c.initConnection()
        barrier = threading.Barrier(2)
        def worker(frame, delay):
            barrier.wait()
            out[frame.hex()] = [ret(c.sendCmd(frame, user_delay=delay)) for _ in range(15)]
        threads = [threading.Thread(target=worker, args=a)
                   for a in ((b"\\x34\\x12\\x00\\x00", 0.003), (b"\\x35\\x12\\x00\\x00", 0.0005))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        """,
        payload="0102",
    )
    assert r.out == {"34120000": [["OK", None, [1, 2]]] * 15, "35120000": [["OK", None, [1, 2]]] * 15}
    assert not [m for m in r.comm("ERROR")]


def test_frame_dumps(run):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("send")
        c.sendCmd({QUERY}, user_delay=0)
        mark("fault")
        os.environ["FAKE_BRIDGE_RET_CODE"] = "2"
        c.sendCmd(b"\\x34\\x02\\x0a\\x0b", user_delay=0)
        mark("empty")
        c.sendCmd(b"", user_delay=0)
        """,
        payload="01020304",
    )
    assert r.section("send")[0] == [
        "[SEQ_ORIGINAL  ](06): 0x34 0x12 0x00 0x00 0x00 0x00 ",
        "[SEQ_WRITE_SEND](02): 0x1234 []",
        "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
        "[SEQ_READ_SEND ](10): 0x2F00 [00 00 00 00 00 00 00 00]",
        "[SEQ_READ_ACK  ](10): 0xF0F0 0x1234 0x00 0x00 [01 02 03 04]",
    ]
    assert r.section("fault")[0] == [
        "[SEQ_ORIGINAL  ](04): 0x34 0x02 0x0A 0x0B ",
        "[SEQ_WRITE_SEND](04): 0x0234 [0A 0B]",
        "[SEQ_WRITE_ACK ](04): 0xF0F0 [00 00]",
        "[SEQ_READ_SEND ](08): 0x2F00 [00 00 00 00 00 00]",
        "[SEQ_READ_ACK  ](08): 0xF0F0 0x0234 0x02 0x00 [01 02]",
        "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION",
    ]
    assert r.section("empty") == ([], [])


def test_each_failed_read_is_logged(run):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        os.environ["FAKE_BRIDGE_READ_FAULTS"] = "header,cmd_id,cmd_id"
        mark("send")
        c.sendCmd({QUERY}, user_delay=0)
        """
    )
    errors = [m for (n, lv, m) in r.log if lv == "ERROR"]
    assert errors == [
        "Wrong ACK, please check USB connection and your device is powered on.",
        "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)",
        "cmd_id(0x1335) of READ ACK is NOT equal to previous WRITE SEND(0x1234)",
    ]
    assert len([m for m in r.section("send")[0] if m.startswith("[SEQ_READ_ACK")]) == 3


def test_reply_kind_does_not_change_the_exchange(run):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        for kind in ("RSP_NONE", "RSP_STRING", "RSP_INT", "RSP_BOOL", "RSP_LIST"):
            mark(kind)
            out[kind] = ret(c.sendCmd({QUERY}, getattr(_RspType, kind), 0))
        """
    )
    kinds = ["RSP_NONE", "RSP_STRING", "RSP_INT", "RSP_BOOL", "RSP_LIST"]
    assert all(r.out[k] == ["OK", None, [1, 2, 3, 4]] for k in kinds)
    assert all(r.section(k) == r.section("RSP_NONE") for k in kinds)


def test_not_ready_sends_nothing(run):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        mark("send")
        out["send"] = ret(c.sendCmd({QUERY}))
        """
    )
    msg = "USB connection not ready, please check USB status"
    assert r.out["send"] == ["ERROR_COMM_NOT_INIT", msg, None]
    assert r.section("send") == ([msg], [])


@pytest.mark.parametrize("delay", ["-0.5", "float('nan')", "float('inf')", "1e300"])
def test_bad_pause_fails_before_any_transfer(run, delay):
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        mark("send")
        out["send"] = ret(c.sendCmd({QUERY}, user_delay={delay}))
        """
    )
    assert r.out["send"] == ["ERROR_SEND_CMD", "USB/SPI cmd exception: b'4\\x12'", None]
    assert r.section("send")[1] == []


def test_pauses_release_the_interpreter(run):
    """While one thread waits out its pauses, another keeps running Python."""
    r = run(
        f"""
        c = _USBConn("FT1234-0620")
        c.initConnection()
        entered = threading.Event()
        result = {{}}
        def send():
            entered.set()
            result["r"] = ret(c.sendCmd({QUERY}, user_delay=1.0))
        t = threading.Thread(target=send)
        t.start()
        entered.wait()
        time.sleep(0.1)
        out["alive_meanwhile"] = t.is_alive()
        t.join()
        out["send"] = result["r"]
        """
    )
    assert r.out["alive_meanwhile"] is True
    assert r.out["send"] == ["OK", None, [1, 2, 3, 4]]


def test_enumerations(run):
    r = run(
        """
        out["seq"] = [[m.name, m.value] for m in _SPITracSeq]
        out["ret"] = [[m.name, m.value, str(m)] for m in _SPIRet]
        """
    )
    assert r.out["seq"] == [["SEQ_ORIGINAL", 0], ["SEQ_WRITE_SEND", 1], ["SEQ_WRITE_ACK", 2],
                            ["SEQ_READ_SEND", 3], ["SEQ_READ_ACK", 4]]
    assert r.out["ret"] == [["SPI_RET_OK", 0, "_SPIRet.SPI_RET_OK"],
                            ["SPI_RET_ERROR_PAYLOAD", 1, "_SPIRet.SPI_RET_ERROR_PAYLOAD"],
                            ["SPI_RET_ERROR_OPERATION", 2, "_SPIRet.SPI_RET_ERROR_OPERATION"],
                            ["SPI_RET_ERROR", 3, "_SPIRet.SPI_RET_ERROR"]]
