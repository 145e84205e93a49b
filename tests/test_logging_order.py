"""Records an operation makes while it runs without the interpreter lock are
kept by the core and handed to Python's logging in one go as the operation
returns: within a thread none is lost or reordered, each carries the time it
was made and its thread, they come before anything Python code called by
the operation logs, and before an exception the operation raises reaches
the caller."""

import logging
import threading
import time

import pytest

import lumo_beam_tables as tables
import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.VYXFpga import FpgaTool
from orvanta.vyxdev.DevLumo import Lumo
from sim.fpga import TEST_KEY
from sim.lumo import make_lumo
from sim.recording_conn import RecordingConn
from sim.tcp_instrument import SILENCE, connect
from sim.threads import run_threads
from test_lumo_web import web_rig  # noqa: F401  (a Lumo in web mode behind a host of the test's own)

LUMO = dev.VYXDevType.DEV_LUMO.value
SCRIPT = logging.getLogger("script")  # what Python code called by an operation logs


class Kept(logging.Handler):
    """Every record that reaches the root, with the time it was handled."""

    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append((record, time.time()))

    def messages(self, names=None):
        return [r.getMessage() for r, _ in self.records if names is None or r.name.split(".")[0] in names]


@pytest.fixture
def kept():
    """A root handler keeping every record, with the loggers it needs at the
    levels each test sets, all restored afterwards."""
    root = logging.getLogger()
    names = ("Dev", "Comm", "FPGA", "script")
    saved = {n: logging.getLogger(n).level for n in names}
    handler = Kept()
    root.addHandler(handler)
    for n in names:
        logging.getLogger(n).setLevel(logging.INFO)
    yield handler
    root.removeHandler(handler)
    for n, level in saved.items():
        logging.getLogger(n).setLevel(level)


# ---- many threads, many devices -------------------------------------------------------------

THREADS_PER_DEVICE = 2
DEVICES = 3
STEPS = 30


def numbered_call(svc, sn, k, i):
    """Step i of thread k: a steer whose record names i in its angle (the
    record's thread tells the threads apart), or, every fifth step, a refused
    one whose error names k and i in its mode."""
    if i % 5 == 4:
        ret = svc.setBeamAngle(sn, -6, 10, 0, mode=1000 + 100 * k + i)
        assert ret.RetCode is RetCode.ERROR_BF_RFMODE, ret.RetMsg
        return f"Invalid RF mode: {1000 + 100 * k + i}"
    ret = svc.setBeamAngle(sn, -6, 1 + i, 0)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    return f"setBeamAngle(): theta/phi: {1 + i}/0 with gain: -6.0 -> OK"


@pytest.mark.timeout(120)
def test_no_record_is_lost_or_reordered_within_a_thread(workdir, lumo_rig, kept):
    files = workdir / "files"
    files.mkdir(exist_ok=True)
    (files / "AAKIT_K1.csv").write_text(tables.kit(1))
    rigs = []
    for n in range(DEVICES):
        r = lumo_rig("PreloadLumo", cali=tables.calibration(1, f"SN{n}"), sn=f"SN{n}")
        assert r.svc.selectAAKit(r.sn, "K1").RetCode is RetCode.OK
        assert r.svc.setRFMode(r.sn, RFMode.TX).RetCode is RetCode.OK
        rigs.append(r)
    kept.records.clear()

    expected, idents, names = {}, {}, {}

    def worker(k):
        r = rigs[k % DEVICES]
        idents[k], names[k] = threading.get_ident(), threading.current_thread().name
        expected[k] = []
        for i in range(STEPS):
            before = time.time()
            text = numbered_call(r.svc, r.sn, k, i)
            after = time.time()
            expected[k].append((f"[{r.sn}] {text}", before, after))

    run_threads(*[(worker, k) for k in range(DEVICES * THREADS_PER_DEVICE)])

    for k, want in expected.items():
        sn = rigs[k % DEVICES].sn
        # The thread's records of its own numbered work, as it made them
        # (found by the thread's name: an ident may be taken again by a
        # thread started after another ended).
        mine = [(r, handled) for r, handled in kept.records
                if r.threadName == names[k] and r.name == f"Dev.{sn}"
                and ("theta/phi" in r.getMessage() or "Invalid RF mode" in r.getMessage())]
        assert [r.getMessage() for r, _ in mine] == [text for text, _, _ in want], k
        assert {r.thread for r, _ in mine} == {idents[k]}
        # When logging was loaded, in ms (kept in seconds, or nanoseconds from 3.13 on).
        start = logging._startTime / 1e6 if isinstance(logging._startTime, int) else logging._startTime * 1000
        for (record, handled), (_, before, after) in zip(mine, want):
            # Made while its call ran, handed over before the call returned;
            # every time field tells the time it was made.
            assert before <= record.created <= handled <= after
            # msecs is the whole milliseconds of the exact time; `created`, a
            # double, carries the time to about 0.25 us, hence the small margin.
            assert -0.001 < (record.created % 1) * 1000 - record.msecs < 1.001
            assert abs(record.created * 1000 - record.relativeCreated - start) < 0.002
            assert record.levelno == (logging.ERROR if "Invalid" in record.getMessage() else logging.INFO)


# ---- Python code the operation calls ---------------------------------------------------------


class LoggingConn(RecordingConn):
    """A connection of the script's own that logs each line it is handed."""

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        SCRIPT.info("conn: %s", cmd.strip())
        return super().sendCmd(cmd, rspType, user_delay)


def through_a_connection(request, tmp_path):
    """queryTCConfig on a Lumo whose connection is Python code: the switch
    query, its record, the parameter query, its record."""
    conn = LoggingConn([RetType(data="v1.2.10")])
    d = Lumo("SN-P", "", LUMO, conn)
    conn.replies = [RetType(data=1), RetType(data="8,6,2,11")]
    assert d.queryTCConfig().RetCode is RetCode.OK
    return ["conn: QUERY_TC_SWITCH", "[SN-P] Query TC enable: 1", "conn: QUERY_TC_PARAMS",
            "[SN-P] Query TC config: 8,6,2,11"]


def through_a_web_host(request, tmp_path):
    """The same on a Lumo in web mode: the lines go to the script's host
    callback, which logs each one."""
    r = request.getfixturevalue("web_rig")()
    r.sim.tc_switch = 1
    answer = r.host.answer

    def logged(sn, cmd, rsp_type):
        SCRIPT.info("conn: %s", cmd.strip())
        return answer(sn, cmd, rsp_type)

    r.host.answer = logged
    assert r.svc.queryTCConfig("SN1").RetCode is RetCode.OK
    return ["conn: QUERY_TC_SWITCH", "[SN1] Query TC enable: 1", "conn: QUERY_TC_PARAMS",
            "[SN1] Query TC config: 8,6,2,11"]


def through_a_progress_callback(request, tmp_path):
    """A programming's progress callback that logs the start of each phase:
    the verification's record comes before the callback's first verify event."""
    sim = request.getfixturevalue("fpga_sims")()
    tool = FpgaTool(address=sim.host, port=sim.port, key=TEST_KEY)
    try:
        tool.set_progress_callback(lambda stage, done, total: done == 0 and SCRIPT.info("phase: %s", stage))
        path = tmp_path / "fpga.bin"
        path.write_bytes(bytes(range(64)))
        assert tool._fpgaProgramFile(str(path), 32) is True
    finally:
        tool.disconnect()
    return ["phase: write", "Verify Data", "phase: verify", "Verify Success"]


@pytest.mark.parametrize("run", [through_a_connection, through_a_web_host, through_a_progress_callback],
                         ids=["connection", "web host", "progress callback"])
def test_records_made_before_python_code_runs_come_before_its_own(kept, tmp_path, request, run):
    order = run(request, tmp_path)
    got = [m for m in kept.messages(("Dev", "FPGA", "script")) if m in order]
    assert got == order


# ---- an operation that raises ------------------------------------------------------------------


@pytest.mark.timeout(60)
def test_a_raising_operation_hands_its_records_over_before_the_exception(lumo_sims, kept):
    """The switch query answers, the parameter query only when asked again,
    with a value that is no number: reading the reply raises ValueError out
    of the operation. What the operation logged on its way is out when the
    caller catches the exception. (A short time-out once the device is up:
    records kept past a tenth of a second are handed over while the
    operation runs, which would hide a missing hand-over.)"""
    sim = lumo_sims()
    conn = connect(sim, timeout=2)
    d = Lumo("SN-R", sim.host, LUMO, conn)
    conn.setConnTimeout(0.08)
    d._chain_ic_map = [1]
    d._TC_config = [[[8, 6, 2, 11]]]
    sim.tc_switch = 1
    sim.tc_params = "1,x,3,4"
    sim.inject(None, SILENCE)
    kept.records.clear()
    with pytest.raises(ValueError):
        d.queryTCConfig()
    at_raise = kept.messages()
    assert at_raise[0] == "[SN-R] Query TC enable: 1"
    assert "timed out, trying to disconnect then reconnnect" in at_raise
    # The thread's next operation would hand over anything still kept.
    assert d.getBoardCount().RetCode is RetCode.OK
    assert kept.messages() == at_raise


# ---- who hands over, and when -----------------------------------------------------------------


@pytest.mark.timeout(60)
def test_records_reach_handlers_once_the_device_is_let_go(lumo_sims, kept):
    """A handler that waits for another thread's call on the same device:
    the records are handed over after the operation let go of the device,
    so the other call goes through (handing them over while the operation
    still held the device would keep the other thread waiting)."""
    sim = lumo_sims()
    d = make_lumo(sim, sn="SN-H")
    results = []

    class OtherThreadCall(logging.Handler):
        def emit(self, record):
            if "Query TC enable" not in record.getMessage():
                return
            t = threading.Thread(target=lambda: results.append(d.getBoardCount()))
            t.start()
            t.join(5)
            results.append("joined" if not t.is_alive() else "still waiting")

    handler = OtherThreadCall()
    logging.getLogger("Dev").addHandler(handler)
    try:
        assert d.queryTCEnable().RetCode is RetCode.OK
    finally:
        logging.getLogger("Dev").removeHandler(handler)
    assert results[-1] == "joined"
