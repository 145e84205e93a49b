"""A serial detector's line stays in step whatever stops land where: in an
exchange, in the drain of the answer it left owed (which closes the port), in
the reopening that follows, with or without a detector that restarts when
its port opens and says so with a ready line.

The simulated detector answers every command line with its own data, late
(`answer_delay`) but in order, so an answer read by the wrong command shows
as the wrong number. A stop here is a signal whose handler raises once per
call; a further signal during the call still cuts its waits (the stop is
pending), as a second Ctrl-C does."""

import random
import signal
import textwrap
import threading

import pytest

from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType
from sim.alarm import Stopped
from sim.child import run_python, said
from sim.logs import comm_messages

STOP = signal.SIGUSR1
READY = b"PD ready\n"


def ask(conn, n):
    r = conn.sendCmd('{"CmdId": 4, "Data": [%d]}\r\n' % n, _RspType.RSP_INT)
    return r.RetCode, r.RetData


class Stops:
    """The handler of STOP: raises Stopped in the call it is armed for, once."""

    def __init__(self):
        self.armed = False
        self.main = threading.main_thread().ident

    def __call__(self, *_):
        if self.armed:
            self.armed = False
            raise Stopped()

    def call(self, fn):
        """fn()'s result, or None when a stop ended it."""
        try:
            self.armed = True
            result = fn()
            self.armed = False
            return result
        except Stopped:
            return None

    def send(self):
        signal.pthread_kill(self.main, STOP)


@pytest.fixture
def stops():
    handler = Stops()
    before = signal.signal(STOP, handler)
    yield handler
    signal.signal(STOP, before)


@pytest.fixture(params=["steady", "restarts on open"])
def detector(request, detectors):
    sim = detectors()
    conn = _ComPortConn(sim.path)
    assert conn.initConnection() is True
    if request.param == "restarts on open":
        sim.restart_on_open(READY)
    yield sim, conn
    conn.closeConnection()


def storm(stops, conn, sim, seconds, seed):
    """Queries `conn` while stops come every 3-40 ms and the detector's delay
    changes: (n, answer) of each query no stop ended."""
    rng = random.Random(seed)
    done = threading.Event()

    def send_stops():
        while not done.wait(rng.uniform(0.003, 0.04)):
            stops.send()
            if rng.random() < 0.05:
                # Within the exchange's time-out: an answer that comes after
                # it is another command's by the rules of the line.
                sim.answer_delay = rng.choice([0, 0.01, 0.05, 0.15, 0.3])

    sender = threading.Thread(target=send_stops)
    sender.start()
    timer = threading.Timer(seconds, done.set)
    timer.start()
    got = []
    n = 0
    try:
        while not done.is_set():
            n += 1
            answer = stops.call(lambda: ask(conn, n))
            if answer is not None:
                got.append((n, answer))
    finally:
        done.set()
        sender.join()
    return got


def test_every_answer_is_its_own_after_a_storm_of_stops(detector, stops):
    sim, conn = detector
    got = storm(stops, conn, sim, 10, seed=80)
    ok = [(n, data) for n, (code, data) in got if code is RetCode.OK]
    assert ok, "no query answered during the storm"
    assert [(n, data) for n, data in ok if data != n] == []
    sim.answer_delay = 0.1
    assert [ask(conn, n) for n in range(10_001, 10_010)] == [(RetCode.OK, n) for n in range(10_001, 10_010)]


def stops_at(stops, *times):
    timers = [threading.Timer(t, stops.send) for t in times]
    for t in timers:
        t.start()
    return timers


def test_a_stop_in_the_reopening_after_a_cut_drain_leaves_no_answer_behind(detectors, stops, comm_log):
    # The first stop cuts the query's read, the second the drain of its owed
    # answer (the port closes), the third the next query's reopening.
    sim = detectors()
    conn = _ComPortConn(sim.path)
    assert conn.initConnection() is True
    sim.answer_delay = 0.4
    stops_at(stops, 0.1, 0.2, 0.3)
    assert stops.call(lambda: ask(conn, 1)) is None
    assert "closeComPortConn" in comm_messages(comm_log, first_line=False)
    assert stops.call(lambda: ask(conn, 2)) is None
    assert "ComPort disconnected, reconnecting" in comm_messages(comm_log, first_line=False)
    assert [ask(conn, n) for n in range(3, 8)] == [(RetCode.OK, n) for n in range(3, 8)]
    conn.closeConnection()


# A second Ctrl-C cuts the drain of the answer the first one left owed, and
# the port closes; the detector restarts when the next query opens it, its
# ready line after that answer. The call raises one KeyboardInterrupt for
# both: the script's `finally` runs whole, and none follows later.
TWO_CTRL_C = """
import sys, time
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType
from sim.ctrl_c import ctrl_c_after
from sim.serial_detector import SerialDetectorSim

sim = SerialDetectorSim(sys.argv[1])
conn = _ComPortConn(sim.path)
assert conn.initConnection() is True
sim.restart_on_open(b"PD ready\\n")
sim.answer_delay = 0.4

def ask(n):
    r = conn.sendCmd('{"CmdId": 4, "Data": [%d]}\\r\\n' % n, _RspType.RSP_INT)
    return r.RetCode.name, r.RetData

caught = []
cleaned = []

def cut():
    try:
        try:
            ask(1)
            caught.append("returned")
        finally:
            cleaned.append(True)
            cleaned.append(True)
    except KeyboardInterrupt:
        caught.append("first")
        for _ in range(100):
            time.sleep(0.005)

def cut_twice():
    try:
        cut()
    except KeyboardInterrupt:
        caught.append("second")

def later():
    try:
        time.sleep(0.5)
    except KeyboardInterrupt:
        caught.append("late")

ctrl_c_after(0.1)
ctrl_c_after(0.2)
cut_twice()
later()
print("caught", " ".join(caught))
print("finally", "whole" if cleaned == [True, True] else repr(cleaned))
print("closed", "yes" if conn.getConnAvailable() is False else "no")
wrong = [(n, got) for n in range(2, 8) for got in [ask(n)] if got != ("OK", n)]
print("wrong", repr(wrong))
"""


def test_two_ctrl_c_then_a_detector_restarting_on_open_leave_every_answer_its_own(tmp_path):
    done = run_python(textwrap.dedent(TWO_CTRL_C), tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    out = said(done.stdout)
    assert out["closed"] == "yes"
    assert out["wrong"] == "[]"
    assert out["caught"] == "first"
    assert out["finally"] == "whole"
