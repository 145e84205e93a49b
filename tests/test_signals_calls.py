"""Signals that arrive while a call is inside the bindings: what a handler
raises reaches the caller as the call returns (also through the service),
and a wait on a silent instrument is cut short by it, as Python's own socket
does (PEP 475). Each case runs in a process of its own, which signals itself."""

import signal
import textwrap

import pytest

from sim.child import run_python, said


def run_child(tmp_path, body, prefix="", timeout=60):
    script = "import itertools, os, signal, sys, threading, time\n" + textwrap.dedent(prefix) + textwrap.dedent(body)
    return run_python(script, tmp_path, timeout=timeout)


STEERS = """
from sim.steering_child import steered_service
svc, sn = steered_service(sys.argv[1])
"""

# What a loop that a signal is meant to end runs in (sim.ctrl_c says why).
REPEAT_UNTIL = """
from sim.ctrl_c import repeat_until
"""


def signals_one_by_one(signame):
    """Child code whose start_signals() sends five of `signame` from a
    thread, each once count_signals() counted the previous one in, or after
    5 s when it was lost."""
    return f"""
reached = 0
asked = threading.Event()

def signaller():
    for _ in range(5):
        time.sleep(0.1)
        asked.clear()
        os.kill(os.getpid(), signal.{signame})
        asked.wait(5)

def start_signals():
    threading.Thread(target=signaller, daemon=True).start()

# Runs step() over and over for at most `seconds`, the signals sent
# meanwhile counted as they reach it (raising `caught`, handed to
# check_caught). The loop and the go-ahead for the next signal stay inside
# the try: a signal may land anywhere in them.
def count_signals(step, caught, seconds):
    global reached
    end = time.monotonic() + seconds
    acked = True
    while reached < 5 and time.monotonic() < end:
        try:
            if not acked:
                acked = True
                asked.set()
            repeat_until(end, step)
        except caught as e:
            check_caught(e)
            reached += 1
            acked = False

def check_caught(e):
    pass
""" + REPEAT_UNTIL


@pytest.mark.timeout(120)
@pytest.mark.parametrize("logging_level", ["INFO", "DEBUG"])
def test_every_ctrl_c_reaches_a_loop_of_steers(tmp_path, logging_level):
    # Each SIGINT is sent once the previous one reached the script; the loop
    # gives up after 20 s, so a lost one fails the test instead of hanging it.
    done = run_child(tmp_path, prefix=STEERS + signals_one_by_one("SIGINT"), body=f"""
        import logging
        logging.getLogger("Dev").setLevel(logging.{logging_level})
        start_signals()
        steps = itertools.count()

        def steer():
            i = next(steps)
            svc.setBeamAngle(sn, -6, 5 + i % 25, (i * 37) % 360)

        count_signals(steer, KeyboardInterrupt, 20)
        print("reached", reached)
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-1] == "5", done.stderr
    assert "Exception ignored" not in done.stderr


@pytest.mark.timeout(120)
def test_a_signal_handlers_exit_ends_a_script_of_steers_with_its_status(tmp_path):
    done = run_child(tmp_path, prefix=STEERS, body="""
        signal.signal(signal.SIGTERM, lambda *a: sys.exit(7))
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGTERM)).start()
        end = time.monotonic() + 20
        while time.monotonic() < end:
            svc.setBeamAngle(sn, -6, 30, 0)
        """)
    assert done.returncode == 7, done.stderr
    assert "Exception ignored" not in done.stderr


@pytest.mark.timeout(120)
def test_a_signal_handlers_own_exception_reaches_the_steering_caller(tmp_path):
    # An exception of the script's own kind, raised by its handler, is no
    # failure of the operation: the service hands it on rather than
    # answering with an error code.
    done = run_child(tmp_path, prefix=STEERS + REPEAT_UNTIL, body="""
        class Stop(Exception):
            pass

        def handler(*a):
            raise Stop("asked to stop")

        signal.signal(signal.SIGUSR1, handler)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGUSR1)).start()

        def steer():
            ret = svc.setBeamAngle(sn, -6, 30, 0)
            assert ret.RetCode.name == "OK", ret.RetMsg

        try:
            repeat_until(time.monotonic() + 20, steer)
        except Stop as e:
            print("stopped:", e)
        """)
    assert done.returncode == 0, done.stderr
    assert "stopped: asked to stop" in done.stdout


@pytest.mark.timeout(120)
def test_ctrl_c_cuts_a_wait_on_a_silent_instrument_short(tmp_path):
    # The instrument takes the command and never answers; the time-out is
    # 9 s. The signal comes 0.3 s in: the call ends with KeyboardInterrupt
    # long before its time-out, and the connection answers the next command.
    done = run_child(tmp_path, """
        from orvanta.VYXCommService import _TCPConn
        from orvanta.VYXUtils import _RspType as RspType
        from sim.tcp_instrument import TcpInstrument

        sim = TcpInstrument(table={"SILENT?": None, "ID?": "7"})
        conn = _TCPConn(sim.host, sim.port)
        conn.setConnTimeout(9)
        assert conn.initConnection() is True
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            conn.sendCmd("SILENT?\\r\\n", RspType.RSP_INT)
            print("outcome returned")
        except KeyboardInterrupt:
            print("outcome interrupted")
        print("took", time.monotonic() - start)
        ret = conn.sendCmd("ID?\\r\\n", RspType.RSP_STRING)
        print("after", ret.RetCode.name, repr(ret.RetData))
        conn.closeConnection()
        sim.close()
        """)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    assert lines["outcome"] == "interrupted"
    assert float(lines["took"]) < 3
    assert lines["after"] == "OK '7'"


@pytest.mark.timeout(120)
@pytest.mark.parametrize("caller", ["service", "device"])
@pytest.mark.parametrize("fault", ["silence", "late"])
def test_ctrl_c_cuts_a_steer_of_a_silent_instrument_short(tmp_path, caller, fault):
    # A Lumo brought up through the service stops answering (or answers the
    # steer 4 s late); its time-out is 9 s. The SIGINT 0.3 s into the
    # steer ends it with KeyboardInterrupt, through the service as directly;
    # once the instrument answers again the next steer and query answer OK,
    # a late answer to the cut steer read as stale, not as theirs.
    done = run_child(tmp_path, prefix=STEERS, body=f"""
        sim = svc._sim
        assert svc.getDeviceConnection(sn).RetData.setConnTimeout(9) is None
        if {caller!r} == "service":
            steer = lambda: svc.setBeamAngle(sn, -6, 30, 0)
            version = lambda: svc.queryFWVer(sn)
        else:
            from sim.lumo import made
            device = made[sn]  # the service's own device, called directly
            steer = lambda: device.setBeamAngle(-6, 30, 0)
            version = device.queryFWVer
        assert steer().RetCode.name == "OK"
        if {fault!r} == "silence":
            sim.silent = True
        else:
            sim.inject(("late", 4))
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            ret = steer()
            print("outcome returned", ret.RetCode.name)
        except KeyboardInterrupt:
            print("outcome interrupted")
        print("took", time.monotonic() - start)
        if {fault!r} == "silence":
            sim.silent = False
        else:
            sim.wait_late_sent()
        ret = steer()
        print("steer", ret.RetCode.name, ret.RetMsg)
        ret = version()
        print("version", ret.RetCode.name, ret.RetData)
        """)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    assert lines["outcome"] == "interrupted", done.stderr
    assert float(lines["took"]) < 3
    assert lines["steer"].split(" ", 1)[0] == "OK", lines["steer"]
    assert lines["version"] == "OK v1.2.10"


@pytest.mark.timeout(120)
@pytest.mark.parametrize("logging_level", ["default", "DEBUG"])
@pytest.mark.parametrize("call", [
    "svc.queryFWVer('NO-SUCH-SN')",  # the routing logs the unknown serial number
    "svc.queryFWVer()",  # no serial number at all
    "svc.noSuchOperation(sn)",  # a known device without the operation
])
def test_every_ctrl_c_reaches_a_loop_of_refused_service_calls(tmp_path, logging_level, call):
    # A refused call logs with the interpreter lock held and never lets go
    # of it: a SIGINT that lands in the handlers must still reach the loop,
    # and every later one as well. The handler on the root logger keeps the
    # records in Python code (and the last-resort handler off stderr).
    done = run_child(tmp_path, prefix=STEERS + signals_one_by_one("SIGINT"), body=f"""
        import logging

        class Counting(logging.Handler):
            def __init__(self):
                super().__init__()
                self.seen = 0

            def emit(self, record):
                self.seen += 1

        counting = Counting()
        logging.getLogger().addHandler(counting)
        if {logging_level!r} == "DEBUG":
            logging.getLogger("OrvantaService").setLevel(logging.DEBUG)
        start_signals()

        def refused():
            ret = {call}
            assert ret.RetCode.name != "OK", ret.RetMsg

        count_signals(refused, KeyboardInterrupt, 20)
        print("logged", counting.seen > 0)
        print("reached", reached)
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-3:] == ["True", "reached", "5"], (done.stdout, done.stderr)
    assert "Exception ignored" not in done.stderr


@pytest.mark.timeout(120)
def test_ctrl_c_reaches_a_child_of_a_run_that_ignores_sigint(tmp_path):
    # A run started in the background by a shell without job control has
    # SIGINT ignored, as have its children, and Python installs no handler for
    # a signal it inherits ignored: unless the child takes Python's own
    # handler back, the Ctrl-C it sends itself is lost and the loop runs out
    # its time (what eight copies of this file put in the background showed).
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        done = run_child(tmp_path, prefix=STEERS + REPEAT_UNTIL, body="""
            from sim.ctrl_c import ctrl_c_after

            ctrl_c_after(0.3)
            try:
                repeat_until(time.monotonic() + 20, lambda: svc.queryFWVer("NO-SUCH-SN"))
                print("outcome returned")
            except KeyboardInterrupt:
                print("outcome interrupted")
            """)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert done.returncode == 0, done.stderr
    assert said(done.stdout)["outcome"] == "interrupted"


@pytest.mark.timeout(120)
@pytest.mark.parametrize("handler", ["function", "partial", "callable object", "bound method"])
def test_an_alarm_handlers_exception_of_any_callable_kind_reaches_the_steering_caller(tmp_path, handler):
    # A handler need not be a plain function: what it raises while a steer
    # hands its records over (logged at INFO) is the caller's all the same.
    done = run_child(tmp_path, prefix=STEERS + signals_one_by_one("SIGALRM"), body=f"""
        import functools, logging
        logging.getLogger("Dev").setLevel(logging.INFO)

        class Stop(Exception):
            pass

        def stop(why, *a):
            raise Stop(why)

        class Stopper:
            def __call__(self, *a):
                stop("asked to stop")

            def method(self, *a):
                stop("asked to stop")

        signal.signal(signal.SIGALRM, {{
            "function": lambda *a: stop("asked to stop"),
            "partial": functools.partial(stop, "asked to stop"),
            "callable object": Stopper(),
            "bound method": Stopper().method,
        }}[{handler!r}])
        start_signals()
        steps = itertools.count()

        def steer():
            i = next(steps)
            ret = svc.setBeamAngle(sn, -6, 5 + i % 25, (i * 37) % 360)
            assert ret.RetCode.name == "OK", ret.RetMsg

        def check_caught(e):
            assert str(e) == "asked to stop"

        count_signals(steer, Stop, 30)
        print("reached", reached)
        """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[-2:] == ["reached", "5"], (done.stdout, done.stderr)
    assert "Exception ignored" not in done.stderr
