"""A connection written in Python (a DevConnection subclass): a stop raised in
its own sendCmd is the caller's, as over the LAN. What the connection's code
raises to stop the call (KeyboardInterrupt, SystemExit, a signal handler's own
exception) and a Ctrl-C while that code blocks each reach the caller as the
same exception, at once, and are never made a result; the next call answers
its own command. An ordinary exception stays a failed exchange. Each case runs
in a process of its own, which signals itself."""

import pytest

from sim.child import run_python, said

# argv: case. Reports how the call ended, how long after its start (or after
# the signal) that was, what the connection was handed and what the next call
# answered.
CHILD = r"""
import os, signal, sys, time

import orvanta.vyxdev.device as dev
from orvanta.VYXUtils import RetType
from sim.ctrl_c import ctrl_c_after, outcome_of, stop_on_sigterm
from sim.recording_conn import RecordingConn

case = sys.argv[1]
OSTRA = dev.VYXDevType.DEV_OSTRA.value
stop_on_sigterm()


def blocking():
    time.sleep(3)
    return RetType(data="blocked")


def signalling():
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(3)
    return RetType(data="not stopped")


conn = RecordingConn()
device = dev.Device("SN1", "x", OSTRA, conn)
sent = [time.monotonic()]
if case == "KeyboardInterrupt":
    conn.replies = [KeyboardInterrupt()]
elif case == "SystemExit":
    conn.replies = [SystemExit(3)]
elif case == "handler":
    conn.replies = [signalling]
elif case == "ctrl-c in sendCmd":
    conn.replies = [blocking]
    sent = ctrl_c_after(0.3)
elif case == "ordinary":
    conn.replies = [ConnectionResetError("link lost")]
conn.replies.append(RetType(data="v-next"))

outcome = outcome_of(device.queryFWVer)
late = time.monotonic() - sent[0]
nxt = device.queryFWVer()
print("outcome", outcome)
print("late", f"{late:.3f}")
print("handed", len(conn.sent))
print("next", nxt.RetCode.name, nxt.RetData)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case, outcome", [
    ("KeyboardInterrupt", "KeyboardInterrupt"),
    ("SystemExit", "SystemExit 3"),
    ("handler", "Stop from the handler"),
    ("ctrl-c in sendCmd", "KeyboardInterrupt"),
    # Not a stop: the exchange failed, and the call answers so.
    ("ordinary", "answered ERROR_SEND_CMD 'Exception while sending command: link lost'"),
])
def test_a_stop_in_a_python_connection_reaches_the_caller_at_once(case, outcome):
    done = run_python(CHILD, case, timeout=60)
    assert done.returncode == 0, done.stderr
    out = said(done.stdout)
    assert out["outcome"] == outcome, done.stderr
    assert float(out["late"]) < 0.5
    # The stopped call handed its one command and went no further; the next
    # call handed its own and read its own answer.
    assert out["handed"] == "2"
    assert out["next"] == "OK v-next"
