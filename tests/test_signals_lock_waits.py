"""Ctrl-C while the main thread waits for its turn on a connection that
another thread holds for an exchange: the wait ends with KeyboardInterrupt
at once, the command the main thread was about to send never goes out, and
the other thread's exchange ends with its own answer.

The instrument answers the other thread's command 3 s late; the SIGINT comes
0.3 s into the main thread's wait. Each case runs in a process of its own,
which signals itself, and sets up:
    other()    the other thread's exchange, as a comparable answer
    main()     the main thread's call on the same connection
    late(on)   the instrument answers other()'s command 3 s late, or at once
    inside(n)  returns once the other thread's exchange reached the instrument,
               which had heard n commands before it began (for the USB
               bridge: once its first transfer began)
    heard()    what reached the instrument so far, in order
"""

import textwrap

import pytest

from sim.child import child_env, run_python, said
from sim.usb_bridge_fixtures import MODULE

# The bound the call must end within once the signal is sent.
PROMPT = 0.5
LATE = 3

LAN_INSTRUMENT = f"""
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXUtils import _RspType as RspType
from sim.tcp_instrument import TcpInstrument

slow = []

def waits(line):
    if slow:
        time.sleep({LATE})
    return "waited\\r\\n"

sim = TcpInstrument(table={{"WAIT?": waits, "ID?": "7\\r\\n"}})
conn = _TCPConn(sim.host, sim.port)
conn.setConnTimeout({LATE} + 1.5)
assert conn.initConnection() is True
heard = sim.lines

def late(on):
    slow[:] = [True] if on else []

def seen(r):
    return r.RetCode.name, r.RetData

def other():
    return seen(conn.sendCmd("WAIT?\\r\\n", RspType.RSP_STRING))

def inside(before):
    sim.wait_for_lines(before + 1)
"""

CASES = {
    "bare LAN connection on both threads": LAN_INSTRUMENT + """
def main():
    return conn.sendCmd("ID?\\r\\n", RspType.RSP_STRING)
""",
    "raw send on the LAN": LAN_INSTRUMENT + """
def main():
    return conn.sendRawBytes(b"RAW BYTES\\r\\n")
""",
    "raw receive on the LAN": LAN_INSTRUMENT + """
def main():
    return conn.recvRawBytes()
""",
    # The other thread uses the device's connection itself, beside the
    # service: the main thread's call gets the device, then waits for the
    # connection.
    "device connection beside a service call": f"""
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXUtils import _RspType as RspType
from sim.ris import RisSim

slow = []

class LateRis(RisSim):
    def _handle_line(self, line):
        if slow and line.command == "GET_LOADED_ID":
            time.sleep({LATE})
        return super()._handle_line(line)

os.chdir(sys.argv[1])
sim = LateRis()
svc = OrvantaService(working_root=sys.argv[1])
sn = "RIS1"
assert svc.initDev(sn, sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value).RetCode.name == "OK"
conn = svc.getDeviceConnection(sn).RetData
conn.setConnTimeout({LATE} + 1.5)
heard = sim.lines

def late(on):
    slow[:] = [True] if on else []

def other():
    r = conn.sendCmd("GET_LOADED_ID\\r\\n", RspType.RSP_STRING)
    return r.RetCode.name, r.RetData

def inside(before):
    sim.wait_for_lines(before + 1)

def main():
    return svc.queryFWVer(sn)
""",
    "serial detector": f"""
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXUtils import _RspType as RspType
from sim.serial_detector import SerialDetectorSim

slow = []

def answer(cmd):
    if slow and cmd["CmdId"] == 9:
        time.sleep({LATE})
    return {{"RetCode": 0, "RetData": [cmd["CmdId"] * 100 + cmd["Data"][0]]}}

sim = SerialDetectorSim(sys.argv[1], on_cmd=answer)
conn = _ComPortConn(sim.path)
assert conn.initConnection() is True
conn.setConnTimeout({LATE} + 1.5)

def late(on):
    slow[:] = [True] if on else []

def heard():
    return [line.decode().strip() for line in sim.received]

def ask(cid, n):
    r = conn.sendCmd(json.dumps({{"CmdId": cid, "Data": [n]}}) + "\\r\\n", RspType.RSP_INT)
    return r.RetCode.name, r.RetData

def other():
    return ask(9, 1)

def inside(before):
    sim.wait_received(before + 1)

def main():
    return ask(4, 2)
""",
    # Each transfer of the fake bridge takes 1.5 s while late: the other
    # thread's exchange (a write, then a read-back) takes 3 s.
    "USB converter": f"""
from orvanta.VYXCommService import _USBConn
from orvanta.VYXUtils import _RspType as RspType

os.environ["FAKE_BRIDGE_ANSWERS"] = "1234=0A0B0C0D;1235=01020304"
conn = _USBConn("FT1234-0620")
assert conn.initConnection() is True
begun = os.environ["FAKE_BRIDGE_BEGUN"]

def late(on):
    os.environ["FAKE_BRIDGE_DELAY_MS"] = str({LATE} * 500) if on else "0"
    open(begun, "w").close()

def heard():
    with open(os.environ["FAKE_BRIDGE_TRACE"]) as f:
        return [line.split()[1] for line in f if line.startswith("xfer ")]

def other():
    r = conn.sendCmd(b"\\x34\\x12\\x00\\x00\\x00\\x00", RspType.RSP_LIST, 0)
    return r.RetCode.name, r.RetData

def inside(before):
    # The first transfer of the other thread's exchange has begun.
    end = time.monotonic() + 20
    while time.monotonic() < end:
        with open(begun) as f:
            if f.read():
                return
        time.sleep(0.005)
    raise AssertionError("the other thread's exchange never began")

def main():
    return conn.sendCmd(b"\\x35\\x12\\x00\\x00\\x00\\x00", RspType.RSP_LIST, 0)
""",
}

HARNESS = """
import json, os, signal, sys, threading, time
from sim.ctrl_c import ctrl_c_after
{setup}
# The other thread's exchange answered at once: its answer and what the
# instrument hears of it.
start = len(heard())
want = other()
want_heard = heard()[start:]
print("prompt", json.dumps(want))

late(True)
start = len(heard())
got = []
helper = threading.Thread(target=lambda: got.append(other()))
helper.start()
inside(start)
sent = ctrl_c_after(0.3)
try:
    main()
    print("outcome returned")
except KeyboardInterrupt:
    print("outcome interrupted")
print("after_signal", time.monotonic() - sent[0])
helper.join()
# A command the stopped call still wrote would go out as the other thread's
# exchange ended.
time.sleep(0.3)
print("heard", "only the other" if heard()[start:] == want_heard else json.dumps(heard()[start:]))
print("other", "own" if got == [want] else json.dumps(got))
late(False)
print("next", "own" if other() == want else "not own")
"""


@pytest.fixture
def child(request, tmp_path):
    def run(case):
        env = None
        if case == "USB converter":
            libdirs = request.getfixturevalue("libdirs")
            trace, begun = tmp_path / "trace.txt", tmp_path / "begun.txt"
            trace.write_text("")
            env = child_env(LD_LIBRARY_PATH=str(libdirs["fake"]), FAKE_BRIDGE_DEVICES=MODULE,
                            FAKE_BRIDGE_TRACE=str(trace), FAKE_BRIDGE_BEGUN=str(begun))
        script = HARNESS.format(setup=textwrap.dedent(CASES[case]))
        return run_python(script, tmp_path, cwd=tmp_path, env=env, timeout=60)

    return run


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_ends_a_wait_for_a_connection_another_thread_holds(child, case):
    done = child(case)
    assert done.returncode == 0, done.stderr
    out = said(done.stdout)
    assert out["outcome"] == "interrupted", done.stderr
    assert float(out["after_signal"]) < PROMPT, done.stderr
    assert out["heard"] == "only the other"
    assert out["other"] == "own"
    assert out["next"] == "own"
