"""A call that a stop cuts short (Ctrl-C, or another signal whose handler
raises) leaves nothing behind on its connection, and ends promptly.

Replies are unframed: one receive, or one line, is one reply. The instruments
here answer every line late but in order (`answer_delay`), so an answer that
a cut exchange leaves owed arrives after the next command went out, where it
would be read as that command's. While the stop is pending, no further
exchange of the call starts, however many its family code would go on to
try. The Ctrl-C cases run in a process of their own, which signals itself;
the sweep over every family's row operations stops each one with SIGALRM in
this process, at a point drawn from a seeded generator."""

import random
import textwrap
import time

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevPowerDetector import PD
from sim.alarm import Stopped, alarm_after
from sim.child import run_python, said
from sim.gil import ANSWER_PAUSE, family_modules, gather, lan_device
from sim.lumo import make_lumo
from sim.tcp_instrument import connect


def run_child(tmp_path, body, timeout=50):
    script = "import json, os, signal, sys, threading, time\n" + textwrap.dedent(body)
    done = run_python(script, tmp_path, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return said(done.stdout)


CTRL_C = """
from sim.ctrl_c import ctrl_c_after, repeat_until
"""

# ---- an answer owed by a cut exchange is never the next command's -----------------------

# Each case sets up `cut` (called over and over until Ctrl-C reaches it) and
# `queries` (calls whose results are known from a round before the signal).
# The answers come 0.1 s after each line, and the signal 0.35 s in: halfway
# through a wait, so the answer owed comes well after the next command went out.
STALE_CASES = {
    "bare LAN connection": """
        from orvanta.VYXCommService import _TCPConn
        from orvanta.VYXUtils import _RspType as RspType
        from sim.tcp_instrument import TcpInstrument

        sim = TcpInstrument(table={"HW?": "hw-7\\r\\n", "SN?": "sn-7\\r\\n"})
        conn = _TCPConn(sim.host, sim.port)
        assert conn.initConnection() is True
        ask = lambda q: conn.sendCmd(q + "\\r\\n", RspType.RSP_STRING)
        queries = [lambda: ask("HW?"), lambda: ask("SN?")]
        cut = lambda: [q() for q in queries]
        """,
    "steer through the service": """
        from sim.steering_child import steered_service

        svc, sn = steered_service(sys.argv[1])
        sim = svc._sim
        steer = lambda: svc.setBeamAngle(sn, -6, 30, 0)
        queries = [steer, lambda: svc.queryFWVer(sn)]
        cut = steer
        """,
    "beam-table sync through the service": """
        from sim.steering_child import steered_service

        svc, sn = steered_service(sys.argv[1])
        sim = svc._sim
        assert svc._loadBeamPatternTable(sn).RetCode.name == "OK"
        queries = [lambda: svc.queryFWVer(sn), lambda: svc.setBeamAngle(sn, -6, 30, 0)]
        cut = lambda: svc._loadBeamPatternTable(sn, syncToDev=True)
        """,
    "serial detector on a pseudo-terminal": """
        from orvanta.VYXCommService import _ComPortConn
        from orvanta.VYXUtils import _RspType as RspType
        from sim.serial_detector import SerialDetectorSim

        sim = SerialDetectorSim(sys.argv[1])
        conn = _ComPortConn(sim.path)
        assert conn.initConnection() is True
        ask = lambda n: conn.sendCmd(json.dumps({"CmdId": 4, "Data": [n]}) + "\\r\\n", RspType.RSP_INT)
        queries = [lambda: ask(1), lambda: ask(2)]
        cut = lambda: [q() for q in queries]
        """,
    "serial detector restarting when its port opens": """
        from orvanta.VYXCommService import _ComPortConn
        from orvanta.VYXUtils import _RspType as RspType
        from sim.serial_detector import SerialDetectorSim

        sim = SerialDetectorSim(sys.argv[1])
        conn = _ComPortConn(sim.path)
        assert conn.initConnection() is True
        sim.restart_on_open(b"PD ready\\n")
        ask = lambda n: conn.sendCmd(json.dumps({"CmdId": 4, "Data": [n]}) + "\\r\\n", RspType.RSP_INT)
        queries = [lambda: ask(1), lambda: ask(2)]
        cut = lambda: [q() for q in queries]
        """,
}

STALE_RUN = """
def seen(r):
    return (r.RetCode.name, r.RetData)

sim.answer_delay = 0.1
expected = [seen(q()) for q in queries]
assert all(code == "OK" for code, _ in expected), expected
ctrl_c_after(0.35)
try:
    repeat_until(time.monotonic() + 20, cut)
    print("outcome returned")
except KeyboardInterrupt:
    print("outcome interrupted")
wrong = []
for _ in range(4):
    for q, want in zip(queries, expected):
        got = seen(q())
        if got != want:
            wrong.append((got, want))
print("wrong", repr(wrong))
"""


@pytest.mark.parametrize("case", list(STALE_CASES))
def test_later_answers_are_their_own_after_ctrl_c_cut_an_exchange(tmp_path, case):
    out = run_child(tmp_path, CTRL_C + textwrap.dedent(STALE_CASES[case]) + STALE_RUN)
    assert out["outcome"] == "interrupted"
    assert out["wrong"] == "[]"


@pytest.mark.parametrize("receive", [lambda c: c.pureRecvTcp(), lambda c: c.recvRawBytes()],
                         ids=["pureRecvTcp", "recvRawBytes"])
def test_a_raw_receive_cut_by_a_stop_leaves_nothing_for_the_next_command(tcp_instruments, receive):
    # A caller running its own protocol gives it up: what the instrument
    # still sends it is no answer to the next command.
    sim = tcp_instruments(table={"DUMP": "dump\r\n", "Q?": "mine\r\n"})
    conn = connect(sim)
    sim.answer_delay = 0.3
    assert conn.pureSendTcpCmd("DUMP\r\n") is None
    with pytest.raises(Stopped), alarm_after(0.1):
        receive(conn)
    ret = conn.sendCmd("Q?\r\n", RspType.RSP_STRING)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, "mine")
    assert sim.lines() == ["DUMP", "Q?"]


# ---- a pending stop starts no further exchange of the call -------------------------------

# A silent instrument, a time-out of 1 s: the call's family code goes on past
# each failed exchange. `call` is cut 0.3 s in; `after()` is the next call on
# the same device once the instrument answers again, `want` its answer.
PENDING_CASES = {
    "RIS controller, getMemoryPatterns of 8 indexes": ("""
        import orvanta.vyxdev.device as dev
        from orvanta.OrvantaService import OrvantaService
        from sim.ris import RisSim

        os.chdir(sys.argv[1])
        sim = RisSim(fw="0.1.0.6")
        svc = OrvantaService(working_root=sys.argv[1])
        assert svc.initDev("RIS1", sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value).RetCode.name == "OK"
        assert svc.getDeviceConnection("RIS1").RetData.setConnTimeout(1) is None
        call = lambda: svc.getMemoryPatterns("RIS1", list(range(8)))

        def after():
            sim.memory = {sim.channel: {5: bytes([0xA5]) * 128}}
            r = svc.getMemoryPatterns("RIS1", [5])
            return r.RetCode.name, r.RetData

        want = ("OK", {"5": "A5" * 128})
        """, ["SET_PATTERN_ID_PTR 0"]),
    "converter, _initDevStruct": ("""
        import orvanta.vyxdev.device as dev
        from orvanta.vyxdev.DevUpDown import UDConverter
        from sim.converter import ConverterSim
        from sim.tcp_instrument import connect

        sim = ConverterSim()
        d = UDConverter("UDC-1", sim.host, dev.VYXDevType.DEV_CONVERTER.value, connect(sim, timeout=1))
        d._initDevStruct()
        call = d._initDevStruct

        def after():
            r = d.queryFWVer()
            return r.RetCode.name, r.RetData

        want = ("OK", "v1.2.3")
        """, ["GET_FW_VER"]),
}

PENDING_RUN = """
sim.silent = True
before = len(sim.lines())
signalled = ctrl_c_after(0.3)
try:
    call()
    print("outcome returned")
except KeyboardInterrupt:
    print("outcome interrupted")
print("after_signal", time.monotonic() - signalled[0])
print("lines", repr(sim.lines()[before:]))
sim.silent = False
got = after()
print("next", "right" if got == want else repr(got))
"""


@pytest.mark.parametrize("case", list(PENDING_CASES))
def test_ctrl_c_ends_a_call_that_goes_on_past_failed_exchanges(tmp_path, case):
    body, cut_lines = PENDING_CASES[case]
    out = run_child(tmp_path, CTRL_C + textwrap.dedent(body) + PENDING_RUN)
    assert out["outcome"] == "interrupted"
    assert float(out["after_signal"]) < 0.5
    # The exchange the signal cut went out; nothing after it did.
    assert out["lines"] == repr(cut_lines)
    assert out["next"] == "right"


# ---- the sweep: every family's row operations, each stopped once ---------------------------

ANSWERS, FAMILY_OPERATIONS, RIGS, _ = gather(family_modules())
BASE_OPERATIONS = FAMILY_OPERATIONS[dev.Device]
# The LAN instrument answers this long after each line; the detector's rig
# answers after the rows' own pause.
LAN_DELAY = 0.02
QUERIES = ("queryFWVer", "queryHWVer", "querySN")


def sent_rows(cls):
    """(name, call, number of lines) of the rows of `cls` that send lines."""
    rows = {**BASE_OPERATIONS, **FAMILY_OPERATIONS.get(cls, {})}
    return [(name, call, 1 if isinstance(lines, str) else len(lines))
            for name, (call, lines) in sorted(rows.items()) if lines is not None]


def seen(ret):
    return ret.RetCode, ret.RetData


def stop_at(call, at):
    """Runs call() with SIGALRM `at` seconds in, its handler raising Stopped;
    a call that ends first waits for it."""
    fired = []

    def stop(*_):
        fired.append(True)
        raise Stopped()

    try:
        with alarm_after(at, stop):
            try:
                call()
            except Stopped:
                raise
            except Exception:
                pass  # a row's own check, or its reader, met the failed exchange
            if not fired:
                time.sleep(at + 1)
    except Stopped:
        pass




@pytest.mark.parametrize("cls", list(FAMILY_OPERATIONS), ids=lambda cls: cls.__name__)
def test_every_row_operation_stopped_at_a_random_point_leaves_the_next_answers_their_own(cls, tcp_instruments, detectors):
    sim = tcp_instruments(table=ANSWERS)
    device = RIGS[cls]({"detectors": detectors, "sim": sim})[0] if cls in RIGS else lan_device(cls, sim)
    queries = [getattr(device, name) for name in QUERIES]
    expected = [seen(q()) for q in queries]
    assert all(code is RetCode.OK for code, _ in expected), expected
    sim.answer_delay = LAN_DELAY
    delay = ANSWER_PAUSE if cls is PD else LAN_DELAY
    wrong = {}
    for name, call, count in sent_rows(cls):
        stop_at(lambda: call(device), random.Random(f"{cls.__name__}.{name}").uniform(0.002, count * delay))
        # The stop was the stopped call's: the next calls answer, none raises it.
        got = [seen(q()) for q in queries]
        if got != expected:
            wrong[name] = got
    assert wrong == {}, expected


# exportDevLog against a Lumo whose dump starts LATE_DUMP s after its command:
# the export ends, by the stop or by giving up its wait for the dump at the
# connection's time-out (EXPORT_TIMEOUT), long before the dump comes, and the
# queries asked over and over while it comes (and once after) must not read
# it. One stop while the export waits, one after it answered.
LATE_DUMP = 1.0
EXPORT_TIMEOUT = 0.4


def test_an_export_of_a_late_dump_stopped_at_a_random_point_leaves_the_next_answers_their_own(lumo_sims, tmp_path):
    sim = lumo_sims()
    sim.dump = b"boot ok\r\n"
    device = make_lumo(sim, timeout=EXPORT_TIMEOUT)
    queries = [getattr(device, name) for name in QUERIES]
    expected = [seen(q()) for q in queries]
    assert all(code is RetCode.OK for code, _ in expected), expected
    sim.answer_delay = LAN_DELAY
    sim.dump_delay = LATE_DUMP
    draw = random.Random("Lumo.exportDevLog.late")
    wrong = {}
    for at in [draw.uniform(0.002, 0.1), draw.uniform(EXPORT_TIMEOUT + 0.15, LATE_DUMP - 0.15)]:
        stop_at(lambda: device.exportDevLog(str(tmp_path)), at)
        owed = sim.lines().count("DUMP_LOG 127")  # a stop may come before the command went out
        while True:
            came = sim.late_dumps >= owed  # before the round: one whole round follows the dump
            got = [seen(q()) for q in queries]
            if got != expected:
                wrong.setdefault(at, []).append(got)
            if came:
                break
    assert wrong == {}, expected

