"""A stop belongs to its call, and only repeats merge into it.

- A signal of another kind than the stop a call keeps (a SIGTERM handler's
  `sys.exit(3)`, a "press Ctrl-C again to quit" handler's `sys.exit(2)`) ends
  the call in place of the kept KeyboardInterrupt, as a plain Python socket
  read lets it end the script; two plain Ctrl-Cs still end the call with one
  KeyboardInterrupt and a `finally` that runs whole.
- An exit request stands: a Ctrl-C after the SIGTERM handler's `sys.exit(3)`
  (while a serial query drains the answer it still owes) merges into the
  exit, so a script that catches KeyboardInterrupt still exits 3, as a
  plain Python socket read ends it.
- An FPGA update whose read-back a Ctrl-C stopped, with a progress callback
  that raises when called after it: the update raises KeyboardInterrupt (the
  callback's exception as its context, or the callback not called again),
  and the next call makes its exchange and answers its own.
- A Lumo destroyed while a batch on another thread holds its lock, with a
  Ctrl-C during the destructor's wait: no abort, and the KeyboardInterrupt
  reaches the script.

Each case runs in a process of its own, which signals itself."""

import pytest

from sim.child import reported, run_python, said

# The script catches KeyboardInterrupt around the call and goes on, as a
# script that stops one operation and carries on does; it exits 0 unless
# something else ends it. argv: folder, caller, signals, handler.
AFTER_A_STOP = """
import os, signal, sys, threading, time
from orvanta.VYXUtils import _RspType

caller, pattern, handler = sys.argv[2:5]
main = threading.main_thread().ident

if handler == "sigterm exits 3":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(3))
    second = signal.SIGTERM
elif handler == "again to quit":
    presses = []

    def again_to_quit(*a):
        presses.append(1)
        if len(presses) > 1:
            sys.exit(2)
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, again_to_quit)
    second = signal.SIGINT
else:
    second = signal.SIGINT

if caller == "serial query":
    from orvanta.VYXCommService import _ComPortConn
    from sim.serial_detector import SerialDetectorSim

    sim = SerialDetectorSim(sys.argv[1])
    conn = _ComPortConn(sim.path)
    assert conn.initConnection() is True
    sim.answer_delay = 0.9
    call = lambda: conn.sendCmd('{"CmdId": 4, "Data": [1]}\\r\\n', _RspType.RSP_INT)
else:
    from sim.tcp_instrument import TcpInstrument, connect

    sim = TcpInstrument(table={"ID?": "7"})
    sim.answer_delay = 0.9
    if caller == "LAN query":
        conn = connect(sim, timeout=5)
        call = lambda: conn.sendCmd("ID?\\r\\n", _RspType.RSP_STRING)
    else:  # what Python itself does, for comparison
        import socket

        plain = socket.create_connection((sim.host, sim.port))

        def call():
            plain.sendall(b"ID?\\r\\n")
            return plain.recv(64)

# Both to the main thread, where Python runs handlers: 0.2 s apart, or
# back to back (the LAN's window is the last moment of the call); a Ctrl-C
# first, or the handler's signal first ("... exit first").
first_at, gap = (0.2, 0.2) if pattern.endswith("0.2 s apart") else (0.3, 0)
order = (second, signal.SIGINT) if pattern.startswith("exit first") else (signal.SIGINT, second)

def send():
    time.sleep(first_at)
    signal.pthread_kill(main, order[0])
    if gap:
        time.sleep(gap)
    signal.pthread_kill(main, order[1])

cleaned = []

def call_then_clean_up():
    try:
        call()
    finally:
        cleaned.append("begun")
        with open(os.path.join(sys.argv[1], "state.txt"), "w") as f:
            f.write("state")
        cleaned.append("done")

def go_on():
    # Python code after the call: a stop left for later lands here.
    time.sleep(0.8)

stops = late = 0
threading.Thread(target=send, daemon=True).start()
try:
    call_then_clean_up()
except KeyboardInterrupt:
    stops += 1
except SystemExit as e:
    print("context", type(e.__context__).__name__, flush=True)
    raise
try:
    go_on()
except KeyboardInterrupt:
    late += 1
print("stops", stops)
print("late", late)
print("finally", "whole" if cleaned == ["begun", "done"] else repr(cleaned))
"""

# (caller, signals, handler): the exit status, and for a call of the
# package the exit's context: the KeyboardInterrupt it replaced, or none
# where the Ctrl-C came after the exit and merged into it.
# (Two presses back to back are one signal to the kernel; a LAN call ends at
# the first press, so only the serial query's drain sees a second one.)
OTHER_KINDS = [
    ("serial query", "0.2 s apart", "sigterm exits 3", 3, "KeyboardInterrupt"),
    ("LAN query", "back to back", "sigterm exits 3", 3, "KeyboardInterrupt"),
    ("plain socket read", "0.2 s apart", "sigterm exits 3", 3, None),
    ("plain socket read", "back to back", "sigterm exits 3", 3, None),
    ("serial query", "0.2 s apart", "again to quit", 2, "KeyboardInterrupt"),
    ("plain socket read", "0.2 s apart", "again to quit", 2, None),
    ("serial query", "exit first, 0.2 s apart", "sigterm exits 3", 3, "NoneType"),
    ("LAN query", "exit first, 0.2 s apart", "sigterm exits 3", 3, "NoneType"),
    ("plain socket read", "exit first, 0.2 s apart", "sigterm exits 3", 3, None),
]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("caller, pattern, handler, status, context", OTHER_KINDS)
def test_a_signal_of_another_kind_during_a_stopped_call_ends_the_script(tmp_path, caller, pattern, handler, status,
                                                                        context):
    done = run_python(AFTER_A_STOP, tmp_path, caller, pattern, handler, timeout=60)
    assert done.returncode == status, (done.stdout, done.stderr[-2000:])
    # The call itself ends by the exit, with what it replaced as its context.
    if context:
        assert said(done.stdout) == {"context": context}, done.stdout


@pytest.mark.timeout(120)
def test_two_plain_ctrl_c_still_end_a_serial_query_with_one_interrupt(tmp_path):
    done = run_python(AFTER_A_STOP, tmp_path, "serial query", "0.2 s apart", "default", timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert said(done.stdout) == {"stops": "1", "late": "0", "finally": "whole"}


# The progress callback makes the first page of the read-back come a byte
# each 0.1 s, with a Ctrl-C 0.3 s into it, and raises if it is called for
# any page after. argv: folder, where the Ctrl-C lands: "in a wait" (sent
# to the main thread, it cuts the receive it waits in short) or "between
# receives" (the main thread blocks it, so it goes to another thread and the
# update meets it at its next receive, with the page's rest still to come).
FPGA_STOPPED_READ_BACK = """
import json, os, signal, sys, threading, time
from orvanta.VYXFpga import FpgaTool
from sim.fpga import TEST_KEY, FpgaSim

sim = FpgaSim()
tool = FpgaTool(address=sim.host, port=sim.port, key=TEST_KEY)
path = sys.argv[1] + "/fpga.bin"
open(path, "wb").write(bytes(range(64)))
main = threading.main_thread().ident
events = []
report = {"context": "None"}
if sys.argv[2] == "between receives":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    ctrl_c = (os.kill, (os.getpid(), signal.SIGINT))
else:
    ctrl_c = (signal.pthread_kill, (main, signal.SIGINT))

def callback(stage, done, total):
    events.append([stage, done])
    if stage == "verify" and done == 0:
        sim.drip_pages[0] = 0.1
        threading.Timer(0.3, *ctrl_c).start()
    elif stage == "verify":
        raise RuntimeError("from the callback")

tool.set_progress_callback(callback)
try:
    tool.processFpgaUpdate(path)
    report["outcome"] = "returned"
except KeyboardInterrupt as e:
    report["outcome"] = "KeyboardInterrupt"
    report["context"] = type(e.__context__).__name__ if e.__context__ else "None"
except RuntimeError as e:
    report["outcome"] = "RuntimeError"
report["events"] = [e for e in events if e[0] == "verify"]
try:
    report["version"] = tool._fpgaGetVersion()
except KeyboardInterrupt:
    report["version"] = "KeyboardInterrupt"
try:
    time.sleep(0.3)
    report["later"] = "none"
except KeyboardInterrupt:
    report["later"] = "KeyboardInterrupt"
report["asked"] = sim.commands()[-1]
# The tool writes its progress and log lines to standard output too.
print("\\nreport", json.dumps(report))
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("lands", ["in a wait", "between receives"])
def test_an_fpga_update_stopped_in_its_read_back_raises_its_stop_and_the_next_call_answers(tmp_path, lands):
    done = run_python(FPGA_STOPPED_READ_BACK, tmp_path, lands, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    out = reported(done.stdout)
    assert out["outcome"] == "KeyboardInterrupt", out
    # Either the callback's exception is the stop's context, or the update
    # stopped before calling it again.
    called_after = out["events"] != [["verify", 0]]
    assert out["context"] == ("RuntimeError" if called_after else "None"), out
    assert (out["version"], out["asked"], out["later"]) == ("0.2.3.4", "GET_FPGA_VER", "none")


# The script keeps the Lumo's beam store, releases the device from the
# service, and runs a batch on a second thread whose save callback holds the
# device's lock for 2 s; then it drops its last reference to the device on
# the main thread, a SIGINT coming 0.5 s into the destructor's wait.
LUMO_DROPPED_WHILE_HELD = """
import gc, os, pathlib, signal, sys, threading, time, weakref
import lumo_beam_tables as tables
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BTSetOption
from sim import lumo as lumo_models
from sim.lumo import LumoSim

os.chdir(sys.argv[1])
lumo = dev.VYXDevType.DEV_LUMO.value
files = pathlib.Path("files")
files.mkdir()
(files / "AAKIT_K1.csv").write_text(tables.kit(1))
(files / "SN1_28GHz.csv").write_text(tables.calibration(1))
dev._registerDevClass(lumo, "sim.lumo", "PreloadLumo")
svc = OrvantaService(working_root=sys.argv[1])
sim = LumoSim()
assert svc.initDev("SN1", sim.host, lumo, False).RetCode is RetCode.OK
assert svc.selectAAKit("SN1", "K1").RetCode is RetCode.OK
assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
assert svc._loadBeamPatternTable("SN1").RetCode is RetCode.OK
store = lumo_models.made["SN1"]._beam_mgt
device = weakref.ref(lumo_models.made["SN1"])
assert svc.DeInitDev("SN1").RetCode is RetCode.OK

entered = threading.Event()

def save(**kw):
    entered.set()
    time.sleep(2)
    return RetType()

batch = {"TX": {"2": {"beam_description": "", "beam_type": 0, "beam_config": {"db": -6, "theta": 20, "phi": 0}}}}
answers = []
worker = threading.Thread(target=lambda: answers.append(store._setBatchBeamPattern(batch, BTSetOption.UI_SAVE_UPSERT, save)))
worker.start()
assert entered.wait(10)
threading.Timer(0.5, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()

def drop_the_device():
    lumo_models.made.pop("SN1")
    gc.collect()
    time.sleep(0.5)

start = time.monotonic()
try:
    drop_the_device()
    print("outcome none")
except KeyboardInterrupt:
    print("outcome KeyboardInterrupt")
print("took", round(time.monotonic() - start, 2))
print("gone", device() is None)
worker.join()
print("batch", answers[0].RetCode.name)
"""


@pytest.mark.timeout(120)
def test_a_ctrl_c_while_a_lumo_is_destroyed_reaches_the_script(tmp_path):
    done = run_python(LUMO_DROPPED_WHILE_HELD, tmp_path, timeout=60)
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    out = said(done.stdout)
    assert out["outcome"] == "KeyboardInterrupt", done.stdout
    # The drop waited for the batch's save (2 s from its start), then the
    # stop came: the destructor ran, and its wait was not cut.
    assert out["gone"] == "True" and float(out["took"]) > 1.2, done.stdout
    assert out["batch"] == "OK"
