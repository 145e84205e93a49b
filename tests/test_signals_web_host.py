"""Web mode: a stop in the host's callback is the caller's, as over the LAN.
What the callback raises to stop the call (KeyboardInterrupt, SystemExit, a
signal handler's own exception), a Ctrl-C while the callback blocks, and a
Ctrl-C while the call waits for the connection another thread's callback
holds: each reaches the caller as the same exception, at once, and is never
made a result; the next call answers its own command. Each case runs in a
process of its own, which signals itself."""

import pytest

from sim.child import run_python, said

# argv: case, path, working directory. Reports how the call ended, how long
# after its start (or after the signal) that was, what the host was handed
# afterwards and what the next call answered.
CHILD = r"""
import os, signal, sys, threading, time

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _webConn
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.ctrl_c import ctrl_c_after, outcome_of, stop_on_sigterm
from sim.web_host import WebHost

case, path, workdir = sys.argv[1:4]
OSTRA = dev.VYXDevType.DEV_OSTRA.value
stop_on_sigterm()

host = WebHost()
if path == "service":
    svc = OrvantaService(host, "client", working_root=workdir)
    assert svc.initDev("SN1", "x", OSTRA).RetCode == 0
    query = lambda: svc.queryFWVer("SN1")
elif path == "device":
    device = dev.Device("SN1", "x", OSTRA, _webConn("SN1", host, "client"))
    query = device.queryFWVer
else:
    conn = _webConn("SN1", host, "client")
    query = lambda: conn.sendCmd("GET_FW_VER\r\n", RspType.RSP_STRING)
before = len(host.calls)


def blocking(sn, cmd, rsp):
    time.sleep(3)
    return RetType(data="blocked")


def signalling(sn, cmd, rsp):
    os.kill(os.getpid(), signal.SIGTERM)
    time.sleep(3)
    return RetType(data="not stopped")


other, thread = [], None
sent = [time.monotonic()]
if case == "KeyboardInterrupt":
    host.replies = [KeyboardInterrupt()]
elif case == "SystemExit":
    host.replies = [SystemExit(3)]
elif case == "handler":
    host.replies = [signalling]
elif case == "ctrl-c in the callback":
    host.replies = [blocking]
    sent = ctrl_c_after(0.3)
elif case == "ctrl-c waiting":
    host.replies = [blocking]
    thread = threading.Thread(target=lambda: other.append(query()))
    thread.start()
    while len(host.calls) == before:
        time.sleep(0.01)
    sent = ctrl_c_after(0.3)

outcome = outcome_of(query)
late = time.monotonic() - sent[0]
if thread:
    thread.join()
nxt = query()
print("outcome", outcome)
print("late", f"{late:.3f}")
print("other", [r.RetData for r in other])
print("handed", [cmd for _, cmd, _ in host.calls[before:]])
print("next", nxt.RetCode.name, nxt.RetData)
print("answer", f"host#{len(host.calls)}")
"""

# (case, what reaches the caller)
STOPS = [
    ("KeyboardInterrupt", "KeyboardInterrupt"),
    ("SystemExit", "SystemExit 3"),
    ("handler", "Stop from the handler"),
    ("ctrl-c in the callback", "KeyboardInterrupt"),
    ("ctrl-c waiting", "KeyboardInterrupt"),
]
PATHS = ["service", "device"]


@pytest.mark.timeout(120)
@pytest.mark.parametrize(
    "case, raised, path",
    [(case, raised, path) for case, raised in STOPS for path in PATHS]
    # A bare connection raised what its callback raised before; its wait for
    # another thread's hand-over did not stop.
    + [("ctrl-c waiting", "KeyboardInterrupt", "connection")],
)
def test_a_stop_in_the_web_host_reaches_the_caller_at_once(tmp_path, case, raised, path):
    done = run_python(CHILD, case, path, tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    out = said(done.stdout)
    assert out["outcome"] == raised, done.stderr
    assert float(out["late"]) < 0.5
    # The stopped call and the next one handed the host their command; in
    # the wait the stopped call handed nothing, and the other thread's call
    # got its own answer.
    query = "GET_FW_VER\r\n"
    assert out["handed"] == repr([query, query])
    assert out["other"] == ("['blocked']" if case == "ctrl-c waiting" else "[]")
    # The next call's answer is the host's answer to its own command.
    assert out["next"] == f"OK {out['answer']}"
