"""Taking the interpreter lock back after C++ work: a thread of ours coming
back from an instrument watches the lock for a short while instead of
sleeping on it at once (bindings/common/retake.cpp). The watch reads the
interpreter's own state of the lock, and it is bounded, so that Python code
holding the lock is still asked to let go as the interpreter asks it.
"""

import ctypes
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

import orvanta
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXUtils import _RspType as RspType

BINDINGS = pathlib.Path(orvanta.__file__).with_name("liborvanta_bindings.so")
TESTS = pathlib.Path(__file__).resolve().parent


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
def lumo_in_a_process():
    """A Lumo simulator run as a program of its own (so nothing in this
    process answers it), and a connection to it."""
    host = "127.0.93.20"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(TESTS), os.environ.get("PYTHONPATH")])))
    proc = subprocess.Popen([sys.executable, "-m", "sim.lumo", host], stdout=subprocess.PIPE, text=True, env=env)
    try:
        port = int(proc.stdout.readline())
        conn = _TCPConn(host, port)
        conn.setConnTimeout(30)
        assert conn.initConnection() is True
        yield conn
        conn.closeConnection()
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()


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
