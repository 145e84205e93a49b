"""A SIGINT whose Python handler has not run by the time a call is between
two exchanges still stops the call before the next one, as it would stop a
Python loop of socket exchanges. Such a signal cuts none of the call's waits
short: it went to another thread, or reached the main thread while that one
waited for its turn on the connection. The RIS controller answers every line
50 ms late, so reading back 64 pattern indexes (two exchanges each) takes
over 6 s. A second thread asks the controller one question on the same
connection while the call runs; the signal goes out as that question comes
in, so the call is between two of its exchanges, waiting for the connection
or about to, and the call's next exchange is at least 50 ms away. Each case
runs in a process of its own."""

import pytest

from sim.child import run_python, said

CHILD = """
import os, signal, sys, threading, time

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXUtils import _RspType as RspType
from sim.ris import RisSim

SEND = {
    # To the thread that takes the second thread's question.
    "thread": lambda: signal.pthread_kill(threading.get_ident(), signal.SIGINT),
    # To the process: the main thread takes it, waiting for the connection.
    "process": lambda: os.kill(os.getpid(), signal.SIGINT),
}[sys.argv[2]]
QUESTION = "GET_LOADED_ID"


class SignallingRis(RisSim):
    sent = None

    def _handle_line(self, line):
        if line.command == QUESTION:
            self.sent = time.monotonic()
            SEND()
        return super()._handle_line(line)


def compute(sim):
    end = time.monotonic() + 20
    while sim.sent is None and time.monotonic() < end:
        pass


def ask_between(sim, conn, lines):
    # Once the call is under way, one question on its connection: it waits
    # for the call's exchange in progress, then holds the connection while
    # the call waits for it. A thread computing meanwhile holds the
    # interpreter lock, which the call's check before each exchange waits
    # for a moment: the connection is this thread's first (the lock on the
    # connection is not fair, and a call that took it back at once would
    # leave the question waiting for its end).
    sim.wait_for_lines(lines)
    threading.Thread(target=compute, args=(sim,)).start()
    conn.sendCmd(QUESTION + "\\r\\n", RspType.RSP_INT)


os.chdir(sys.argv[1])
sim = SignallingRis()
svc = OrvantaService(working_root=sys.argv[1])
sn = "RIS1"
assert svc.initDev(sn, sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value).RetCode.name == "OK"
patterns = {str(i): (bytes([i]) * 128).hex().upper() for i in range(64)}
ret = svc.setMemoryPatterns(sn, patterns, True, 1)
assert ret.RetCode.name == "OK", ret.RetMsg

sim.answer_delay = 0.05
asking = threading.Thread(target=ask_between,
                          args=(sim, svc.getDeviceConnection(sn).RetData, len(sim.lines()) + 9))
asking.start()
try:
    ret = svc.getMemoryPatterns(sn, list(range(64)))
    print("outcome returned", ret.RetCode.name)
except KeyboardInterrupt:
    print("outcome interrupted")
print("late", time.monotonic() - sim.sent)
asking.join()

sim.answer_delay = 0
ret = svc.getMemoryPatterns(sn, [5, 6, 7])
print("next", ret.RetCode.name, ret.RetData == {k: patterns[k] for k in ("5", "6", "7")})
own = [line for i in (5, 6, 7) for line in (f"SET_PATTERN_ID_PTR {i}", "GET_PATTERN_ID_DATA")]
print("lines", sim.lines()[-6:] == own)
svc.DeInitDev(sn)
sim.close()
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("sent_to", ["thread", "process"])
def test_a_sigint_between_two_exchanges_stops_the_call_before_the_next(tmp_path, sent_to):
    done = run_python(CHILD, tmp_path, sent_to, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    assert lines["outcome"] == "interrupted", done.stderr
    assert float(lines["late"]) < 0.5
    assert lines["next"] == "OK True"
    assert lines["lines"] == "True"


# The attempts of one exchange against a silent instrument (a time-out of
# 1 s, three attempts): a SIGINT that a helper thread receives 0.3 s in
# stops the call once the attempt it came in has timed out, as it would stop
# a Python loop of the same attempts; no later attempt goes out.
ATTEMPTS = """
import signal, sys, threading, time
from orvanta.VYXUtils import _RspType as RspType
from sim.tcp_instrument import connect

if sys.argv[2] == "device":
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevUpDown import UDConverter
    from sim.converter import ConverterSim

    sim = ConverterSim()
    d = UDConverter("UDC-1", sim.host, dev.VYXDevType.DEV_CONVERTER.value, connect(sim, timeout=1))
    call = d.queryFWVer
else:
    from sim.tcp_instrument import TcpInstrument

    sim = TcpInstrument(table={"ID?": "7\\r\\n"})
    conn = connect(sim, timeout=1)
    call = lambda: conn.sendCmd("ID?\\r\\n", RspType.RSP_STRING)

want = call()
want = (want.RetCode.name, want.RetData)
sim.silent = True
before = len(sim.lines())
sent = []

def to_this_thread():
    sent.append(time.monotonic())
    signal.pthread_kill(threading.get_ident(), signal.SIGINT)

threading.Timer(0.3, to_this_thread).start()
try:
    call()
    print("outcome returned")
except KeyboardInterrupt:
    print("outcome interrupted")
print("after_signal", time.monotonic() - sent[0])
print("attempts", len(sim.lines()) - before)
sim.silent = False
got = call()
print("next", "own" if (got.RetCode.name, got.RetData) == want else repr(got))
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("caller", ["device", "connection"])
def test_a_sigint_to_another_thread_stops_a_call_after_the_attempt_it_came_in(tmp_path, caller):
    done = run_python(ATTEMPTS, tmp_path, caller, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    assert lines["outcome"] == "interrupted", done.stderr
    assert float(lines["after_signal"]) < 1.3
    assert lines["attempts"] == "1"
    assert lines["next"] == "own"
