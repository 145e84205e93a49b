"""One call, one KeyboardInterrupt: two Ctrl-Cs 0.1 s apart into one serial
query (the first cuts the read, the second the drain of the answer it left
owed) end the query with one KeyboardInterrupt, and nothing is left for
later: the script's `finally` and its handler run whole, and a call made
there answers its own data.

The detector answers 0.8 s late and restarts when its port opens (its ready
line then comes first). Each case runs in a process of its own, which
signals itself."""

import json

import pytest

from sim.child import run_python, said

DETECTOR = """
import json, os, sys, time
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXUtils import _RspType
from sim.ctrl_c import ctrl_c_after
from sim.serial_detector import SerialDetectorSim

sim = SerialDetectorSim(sys.argv[1])
conn = _ComPortConn(sim.path)
assert conn.initConnection() is True
sim.restart_on_open(b"PD ready\\n")

def ask(n):
    r = conn.sendCmd('{"CmdId": 4, "Data": [%d]}\\r\\n' % n, _RspType.RSP_INT)
    return r.RetCode.name, r.RetData

def two_ctrl_c():
    sim.answer_delay = 0.8
    ctrl_c_after(0.1)
    ctrl_c_after(0.2)

def quiet_time():
    # Python code after the call: an interrupt kept for later lands here.
    time.sleep(0.2)

def own_answers(first):
    sim.answer_delay = 0
    return [(n, got) for n in range(first, first + 3) for got in [ask(n)] if got != ("OK", n)]
"""

SAVED_ROUNDS = 10

SAVE_IN_FINALLY = DETECTOR + """
def query_then_save(path):
    try:
        ask(0)
    finally:
        with open(path, "w") as f:
            f.write("state")

def one_round(k):
    path = os.path.join(sys.argv[1], "state-%d.txt" % k)
    stops = 0
    two_ctrl_c()
    try:
        try:
            query_then_save(path)
        except KeyboardInterrupt:
            stops += 1
            quiet_time()
    except KeyboardInterrupt:
        stops += 1
    try:
        quiet_time()
    except KeyboardInterrupt:
        stops += 1
    saved = os.path.exists(path) and open(path).read() == "state"
    return {"saved": saved, "stops": stops, "wrong": own_answers(100 * k + 1)}

print("rounds", json.dumps([one_round(k) for k in range(ROUNDS)]))
""".replace("ROUNDS", str(SAVED_ROUNDS))


@pytest.mark.timeout(120)
def test_two_ctrl_c_in_one_serial_query_raise_once_and_its_finally_saves(tmp_path):
    done = run_python(SAVE_IN_FINALLY, tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    rounds = json.loads(said(done.stdout)["rounds"])
    assert rounds == [{"saved": True, "stops": 1, "wrong": []}] * SAVED_ROUNDS


# The handler's first statement reads 64 pattern indexes back from a RIS
# controller (two exchanges each), in the same process.
READ_IN_HANDLER = DETECTOR + """
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from sim.ris import RisSim

os.chdir(sys.argv[1])
ris = RisSim()
svc = OrvantaService(working_root=sys.argv[1])
sn = "RIS1"
assert svc.initDev(sn, ris.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value).RetCode.name == "OK"
patterns = {str(i): (bytes([i]) * 128).hex().upper() for i in range(64)}
ret = svc.setMemoryPatterns(sn, patterns, True, 1)
assert ret.RetCode.name == "OK", ret.RetMsg

def cut_then_read():
    try:
        ask(0)
        print("outcome returned")
    except KeyboardInterrupt:
        try:
            ret = svc.getMemoryPatterns(sn, list(range(64)))
            print("read", ret.RetCode.name, ret.RetData == patterns)
        except KeyboardInterrupt:
            print("read interrupted")

two_ctrl_c()
try:
    cut_then_read()
except KeyboardInterrupt:
    print("read interrupted after it")
try:
    quiet_time()
    print("later none")
except KeyboardInterrupt:
    print("later KeyboardInterrupt")
print("wrong", json.dumps(own_answers(1)))
"""


@pytest.mark.timeout(120)
def test_a_read_in_the_handler_of_a_twice_stopped_query_answers_its_own_data(tmp_path):
    done = run_python(READ_IN_HANDLER, tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    out = said(done.stdout)
    assert out.get("outcome") is None, done.stdout
    assert out["read"] == "OK True", done.stdout
    assert out["later"] == "none"
    assert out["wrong"] == "[]"
