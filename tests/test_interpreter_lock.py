"""Taking the interpreter lock back after C++ work: a thread of ours coming
back from an instrument watches the lock for a short while instead of
sleeping on it at once (bindings/interp/gil_watch.cpp). The watch reads the
interpreter's own state of the lock, and it is bounded, so that Python code
holding the lock is still asked to let go as the interpreter asks it.
"""

import ctypes
import os
import subprocess
import sys
import threading
import time

import pytest

from orvanta.VYXCommService import _TCPConn
from orvanta.VYXUtils import _RspType as RspType
from sim.child import child_env
from sim.core_fakes import package_libraries

BINDINGS = package_libraries() / "liborvanta_bindings.so"


def test_the_lock_state_read_is_this_interpreters():
    # Called through PyDLL the interpreter lock stays held; through CDLL it
    # is let go for the call.
    held = ctypes.PyDLL(str(BINDINGS)).orvanta_interpreter_lock_held
    let_go = ctypes.CDLL(str(BINDINGS)).orvanta_interpreter_lock_held
    if held() == -1:
        pytest.skip("this build does not read this interpreter's lock state")
    assert held() == 1
    assert min(let_go() for _ in range(20)) == 0


@pytest.fixture
def lumo_program():
    """A Lumo simulator run as a program of its own (so nothing in this
    process answers it): its host and port."""
    host = "127.0.93.20"
    proc = subprocess.Popen([sys.executable, "-m", "sim.lumo", host], stdout=subprocess.PIPE, text=True,
                            env=child_env())
    try:
        yield host, int(proc.stdout.readline())
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


@pytest.fixture
def lumo_in_a_process(lumo_program):
    """A connection to the Lumo program."""
    conn = _TCPConn(*lumo_program)
    conn.setConnTimeout(30)
    assert conn.initConnection() is True
    yield conn
    conn.closeConnection()


def watchers():
    """Threads of ours waiting their turn to watch the lock, and one more
    while a thread holds the turn."""
    return ctypes.PyDLL(str(BINDINGS)).orvanta_gil_watchers()


@pytest.mark.timeout(120)
def test_python_code_holding_the_lock_is_asked_to_let_go(lumo_in_a_process):
    # A thread running Python code keeps the lock until a waiter asks for
    # it; a watch that never ended would never ask, and the round trips
    # would only come back once that thread had finished on its own.
    conn = lumo_in_a_process
    stop = threading.Event()
    ended_by_stop = []

    def busy():
        deadline = time.monotonic() + 60
        while not stop.is_set():
            if time.monotonic() > deadline:
                ended_by_stop.append(False)
                return
        ended_by_stop.append(True)

    t = threading.Thread(target=busy)
    t.start()
    try:
        replies = [conn.sendCmd("QUERY_TC_SWITCH\r\n", RspType.RSP_INT).RetCode.name for _ in range(40)]
    finally:
        stop.set()
        t.join()
    assert replies == ["OK"] * 40
    assert ended_by_stop == [True]
    # Each of those returns watched in vain and asked with its turn kept.
    assert watchers() == 0


@pytest.mark.timeout(120)
def test_a_thread_back_while_python_code_keeps_the_lock_asks_for_it_without_watching_again(lumo_in_a_process):
    # Python code that keeps running lets go of the lock only when a thread
    # in the interpreter's wait asks it to, a switch interval after that
    # thread began to wait: watching it only puts the asking off (on a
    # loaded machine by a scheduler's turn at each look). One watch learns
    # that the lock stays with that thread; the returns after it, while the
    # same thread holds the lock, ask at once. Each receive here waits out
    # its time-out without the lock, long enough for the busy thread to take
    # it; that thread counts the watches it sees begin (a watcher holds its
    # turn from its first look until it has the lock).
    if ctypes.PyDLL(str(BINDINGS)).orvanta_interpreter_lock_held() == -1:
        pytest.skip("this build does not read this interpreter's lock state")
    if (os.cpu_count() or 1) < 2:
        pytest.skip("a single processor is never watched for")
    conn = lumo_in_a_process
    conn.setConnTimeout(0.003)
    stop = threading.Event()
    seen = []

    def busy():
        watches, before = 0, 0
        while not stop.is_set():
            now = watchers()
            watches += now > before
            before = now
        seen.append(watches)

    def receive():
        # A receive that timed out closed the connection: the next one
        # opens it again first.
        conn.setConnTimeout(5)
        opened = conn.initConnection(1)
        conn.setConnTimeout(0.003)
        return opened, conn.pureRecvTcp().RetMsg

    t = threading.Thread(target=busy)
    t.start()
    try:
        replies = [receive() for _ in range(20)]
    finally:
        stop.set()
        t.join()
    assert replies == [(True, "TCP recv timeout")] * 20
    assert seen[0] <= 1


@pytest.mark.timeout(120)
def test_a_child_forked_while_a_thread_asks_for_the_lock_starts_with_no_turn_taken(lumo_in_a_process):
    # This thread holds the lock while another, back from a round trip and
    # past its watch, asks for it with the turn kept; then it forks. The
    # child has no such thread: a turn inherited taken would stay taken
    # there, and no thread of the child would ever watch.
    if ctypes.PyDLL(str(BINDINGS)).orvanta_interpreter_lock_held() == -1:
        pytest.skip("this build does not read this interpreter's lock state")
    if (os.cpu_count() or 1) < 2:
        pytest.skip("a single processor is never watched for")
    conn = lumo_in_a_process
    stop = threading.Event()

    def round_trips():
        while not stop.is_set():
            conn.sendCmd("QUERY_TC_SWITCH\r\n", RspType.RSP_INT)

    interval = sys.getswitchinterval()
    # So long that the thread asking does not get the lock before the fork.
    sys.setswitchinterval(10)
    t = threading.Thread(target=round_trips)
    count = ctypes.PyDLL(str(BINDINGS)).orvanta_gil_watchers
    try:
        t.start()
        time.sleep(0.05)
        # A watch that saw this thread keep the lock before the loop (on a
        # loaded machine it can be held up there for long) would have the
        # other thread ask at once from then on, never watching while this
        # thread looks. This thread's own round trip forgets it as it comes
        # back; from then on it holds the lock until it forks, so a watch
        # that finds it holding keeps its turn until then.
        conn.sendCmd("QUERY_TC_SWITCH\r\n", RspType.RSP_INT)
        deadline = time.monotonic() + 30
        in_parent = count()
        while in_parent == 0 and time.monotonic() < deadline:
            in_parent = count()
        pid = os.fork()
        if pid == 0:
            code = 99
            try:
                code = watchers()
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        t.join()
    assert in_parent >= 1
    assert os.waitstatus_to_exitcode(status) == 0


# Eight daemon threads doing round trips when the script's last line has run.
EXIT_IN_OPERATIONS = """
import sys, threading, time
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXUtils import _RspType as RspType

host, port = sys.argv[1], int(sys.argv[2])
started = threading.Barrier(9)

def round_trips():
    conn = _TCPConn(host, port)
    conn.setConnTimeout(30)
    conn.initConnection()
    started.wait()
    while True:
        conn.sendCmd("QUERY_TC_SWITCH\\r\\n", RspType.RSP_INT)

for _ in range(8):
    threading.Thread(target=round_trips, daemon=True).start()
started.wait()
time.sleep(0.05)
"""


@pytest.mark.timeout(120)
def test_the_interpreter_ends_while_daemon_threads_are_in_operations(lumo_program):
    # While it finalises, the interpreter ends any other thread asking for
    # the lock by unwinding its stack; unwound through a binding's scope,
    # that aborted the process at exit.
    host, port = lumo_program
    for _ in range(2):
        done = subprocess.run(
            [sys.executable, "-c", EXIT_IN_OPERATIONS, host, str(port)], capture_output=True, text=True, timeout=60
        )
        assert (done.returncode, done.stderr) == (0, "")
