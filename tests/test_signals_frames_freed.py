"""What a signal raised inside a call leaves behind once the script caught it:
nothing. The frames the exception ran through (and what their locals hold)
are freed as soon as the script lets go of the exception, as they are for a
signal that lands in `time.sleep`. Each case runs in a process of its own,
which signals itself while a steer waits on a silent instrument."""

import pytest

from sim.child import run_python, said

# The steer waits on an instrument that went silent (time-out 9 s); the
# signal comes 0.3 s in and its handler's exception ends the call. The
# object lives only in the frame of `hold_and_steer`.
SCRIPT = """
import os, signal, sys, threading, time, weakref
from sim.steering_child import steered_service

caller, raised = sys.argv[2], sys.argv[3]
svc, sn = steered_service(sys.argv[1])
if caller == "service":
    steer = lambda: svc.setBeamAngle(sn, -6, 30, 0)
else:
    from sim.lumo import made
    steer = lambda: made[sn].setBeamAngle(-6, 30, 0)


class Stop(Exception):
    pass


def stop(*_):
    raise Stop("asked to stop")


if raised == "KeyboardInterrupt":
    signum, caught = signal.SIGINT, KeyboardInterrupt
else:
    signum, caught = signal.SIGUSR1, Stop
    signal.signal(signal.SIGUSR1, stop)


class Payload:
    pass


held = []


def hold_and_steer():
    payload = Payload()
    held.append(weakref.ref(payload))
    return steer()


svc.getDeviceConnection(sn).RetData.setConnTimeout(9)
svc._sim.silent = True
threading.Timer(0.3, os.kill, (os.getpid(), signum)).start()
start = time.monotonic()
try:
    ret = hold_and_steer()
    print("outcome returned", ret.RetCode.name)
except caught:
    print("outcome", type(sys.exc_info()[1]).__name__)
print("took", time.monotonic() - start)
print("alive", held[0]() is not None)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("raised", ["KeyboardInterrupt", "Stop"])
@pytest.mark.parametrize("caller", ["service", "device"])
def test_a_caught_interrupt_keeps_nothing_of_the_interrupted_frames(tmp_path, caller, raised):
    done = run_python(SCRIPT, tmp_path, caller, raised, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = said(done.stdout)
    # Raised from inside the wait (long before the time-out), and a handler's
    # own exception still reaches the caller through the service.
    assert lines["outcome"] == raised, done.stderr
    assert float(lines["took"]) < 3
    assert lines["alive"] == "False"
