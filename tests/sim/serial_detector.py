"""A power detector on a pseudo-terminal.

The simulator holds the master side; the code under test opens `path`, a
symlink to the current slave, so that `replug()` can give the "device" a new
terminal under the same name, as a USB adapter that is unplugged and plugged
in again. Every line received is recorded in `received`; `wait_answered()`
returns once each has been answered.

Answers: "IDN?\\n" gets `idn` + "\\n"; a JSON command object {"CmdId", "Data"}
gets one RetType-form JSON line, by default {"RetCode": OK, "RetData": Data},
or what `on_cmd(cmd)` returns (a dict, sent as JSON; bytes, sent as they are;
None, no answer). `script` overrides the next answers in order: bytes are
sent as they are, SILENT sends nothing, CLOSE closes the master (the
device is gone, as with `unplug()`). `answer_delay` (seconds) holds every
answer back that long after its line came, in order.

`DetectorModel` is a detector behind the command objects (use it as
`on_cmd`): it keeps the calibration points it was sent and reads power
through them. `restart_on_open(line)` makes the simulated detector restart
whenever the code under test opens its terminal (as a real one does when
its port is opened with DTR raised): it forgets its state and writes the
line. A replugged detector has forgotten its state too.
"""

import ctypes
import json
import os
import pathlib
import queue
import select
import struct
import termios
import threading
import time
import tty

from orvanta.VYXPublic import RetCode

SILENT = object()
CLOSE = object()

# Open events of the terminal device, seen through inotify.
_IN_OPEN = 0x20
_EVENT = struct.Struct("iIII")


def _libc():
    return ctypes.CDLL(None, use_errno=True)


def _checked(result):
    if result < 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))
    return result


class DetectorModel:
    """A power detector's answers to its JSON command objects.

    Ids: 0 init, 1 hardware version, 2 firmware version, 3 serial number,
    4 voltage (V), 5 power (dBm, from the calibration of the frequency, -1000
    without one), 6 calibration points (label -> entry, merged). Readings
    before an init are refused. `refuse` maps a command id to the number of
    refusals still to give (RetCode ERROR); `replies` maps an id to a reply
    dict given instead of the model's own.
    """

    def __init__(self, sn="PD-12345678", hw="1.2", fw="0.3.1", volts=0.25):
        self.sn, self.hw, self.fw, self.volts = sn, hw, fw, volts
        self.calibration = {}
        self.initialised = False
        self.restarts = 0
        self.refuse = {}
        self.replies = {}

    def restart(self):
        self.calibration = {}
        self.initialised = False
        self.restarts += 1

    @staticmethod
    def ok(value):
        return {"RetCode": RetCode.OK.value, "RetMsg": "", "RetData": [value]}

    @staticmethod
    def _ghz(label):
        try:
            return float(label[:-3]) if label.endswith("GHz") else None
        except ValueError:
            return None

    def power(self, freq):
        for label, entry in self.calibration.items():
            if self._ghz(label) == freq:
                lo_p, lo_v, hi_p, hi_v = (entry[k] for k in ("lowPower", "lowVolt", "highPower", "highVolt"))
                return lo_p + (self.volts * 1000 - lo_v) * (hi_p - lo_p) / (hi_v - lo_v)
        return -1000

    def __call__(self, cmd):
        try:
            return self._answer(cmd["CmdId"], *cmd["Data"])
        except (KeyError, TypeError, ValueError, ZeroDivisionError) as e:
            return {"RetCode": RetCode.ERROR.value, "RetMsg": f"bad command: {e}", "RetData": []}

    def _answer(self, cid, data):
        if cid in self.replies:
            return self.replies[cid]
        if self.refuse.get(cid, 0) > 0:
            self.refuse[cid] -= 1
            return {"RetCode": RetCode.ERROR.value, "RetMsg": "refused", "RetData": [1]}
        if cid == 0:
            self.initialised = True
            return self.ok(0)
        if cid in (1, 2, 3):
            return self.ok({1: self.hw, 2: self.fw, 3: self.sn}[cid])
        if cid in (4, 5) and not self.initialised:
            return {"RetCode": RetCode.ERROR_DEV_NOT_INIT.value, "RetMsg": "not initialised", "RetData": []}
        if cid == 4:
            return self.ok(self.volts)
        if cid == 5:
            return self.ok(self.power(data))
        if cid == 6:
            self.calibration.update(data)
            return self.ok(0)
        return {"RetCode": RetCode.ERROR.value, "RetMsg": "unknown command", "RetData": []}


class SerialDetectorSim:
    def __init__(self, directory, name="ttyPD0", idn="PD-12345678,1.2,21", on_cmd=None, raw=True):
        self._raw = raw
        self.path = str(pathlib.Path(directory) / name)
        self.idn = idn
        self.on_cmd = on_cmd
        self.script = []
        self.answer_delay = 0
        self.received = []
        self.handled = 0  # lines received and answered (or left unanswered)
        self.ready_line = None
        self._lock = threading.Lock()
        self._inotify = _checked(_libc().inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC))
        self._watch = None
        self._master = None
        self._slave = None
        self._calls = queue.Queue()
        self._stop_r, self._stop_w = os.pipe()
        self._open_pty()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    # -- terminal ---------------------------------------------------------
    def _open_pty(self):
        master, slave = os.openpty()
        # raw=False leaves the terminal as the system makes it (echo, line
        # editing, CR/LF translation), for checking that the code under test
        # sets it up itself.
        if self._raw:
            tty.setraw(slave, termios.TCSANOW)
        # Keep the slave open on our side too: data written before the code
        # under test opens it is then kept, and the path stays valid.
        self._master, self._slave = master, slave
        self.slave_name = os.ttyname(slave)
        self._watch = _checked(_libc().inotify_add_watch(self._inotify, self.slave_name.encode(), _IN_OPEN))
        tmp = self.path + ".new"
        if os.path.lexists(tmp):
            os.unlink(tmp)
        os.symlink(self.slave_name, tmp)
        os.replace(tmp, self.path)

    def _close_pty(self):
        with self._lock:
            for fd in (self._master, self._slave):
                if fd is not None:
                    os.close(fd)
            self._master = self._slave = None

    def replug(self, ready_line=None):
        """Drop the current terminal and come back on a new one."""

        def swap():
            self._close_pty()
            self._restart_model()
            with self._lock:
                self._open_pty()
                if ready_line is not None:
                    os.write(self._master, ready_line)

        self._in_thread(swap)

    def unplug(self):
        """Gone for good: the name goes with the terminal, so that nothing
        reopens a terminal number the system may hand to someone else."""

        def gone():
            self._close_pty()
            self._unlink()

        self._in_thread(gone)

    def _unlink(self):
        if os.path.lexists(self.path):
            os.unlink(self.path)

    def line_settings(self):
        """termios attributes of the terminal as the other side left them."""
        return termios.tcgetattr(self._slave)

    def wait_received(self, count, timeout=5.0):
        """The lines received once `count` have come (a write that expects
        no answer returns before the simulator has read it)."""
        deadline = time.monotonic() + timeout
        while len(self.received) < count and time.monotonic() < deadline:
            time.sleep(0.005)
        return list(self.received)

    def wait_answered(self, timeout=5.0):
        """Returns once every line received so far has had its answer sent
        (or none), after a moment for a line just written to come in."""
        time.sleep(0.05)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if self.handled >= len(self.received):
                    return
            time.sleep(0.005)
        raise AssertionError("the detector did not answer every line in time")

    def send(self, data):
        with self._lock:
            os.write(self._master, data)

    def _in_thread(self, fn):
        # The master is closed only by the thread that waits on it, never
        # under its feet.
        done = threading.Event()
        self._calls.put((fn, done))
        os.write(self._stop_w, b"w")
        if not done.wait(5):
            raise TimeoutError("simulator thread did not answer")

    def _restart_model(self):
        if hasattr(self.on_cmd, "restart"):
            self.on_cmd.restart()

    def restart_on_open(self, ready_line):
        """From now on (not for opens already made) the detector restarts
        whenever the code under test opens its terminal."""

        def arm():
            self._opened(act=False)
            self.ready_line = ready_line

        self._in_thread(arm)

    def _opened(self, act=True):
        """The code under test opened the terminal: a restart, when asked for."""
        try:
            data = os.read(self._inotify, 4096)
        except BlockingIOError:
            return
        off, opened = 0, False
        while off < len(data):
            wd, mask, _, length = _EVENT.unpack_from(data, off)
            off += _EVENT.size + length
            opened |= wd == self._watch and bool(mask & _IN_OPEN)
        if act and opened and self.ready_line is not None and self._master is not None:
            self._restart_model()
            self.send(self.ready_line)

    # -- answering --------------------------------------------------------
    def _answer(self, line):
        if self.script:
            action = self.script.pop(0)
            if action is SILENT:
                return None
            if action is CLOSE:
                return CLOSE
            return action
        if line == b"IDN?":
            return self.idn.encode() + b"\n"
        try:
            cmd = json.loads(line)
        except ValueError:
            return None
        reply = self.on_cmd(cmd) if self.on_cmd else {"RetCode": RetCode.OK.value, "RetData": cmd.get("Data")}
        if reply is None or isinstance(reply, bytes):
            return reply
        return json.dumps(reply).encode() + b"\n"

    def _run(self):
        buf = b""
        while True:
            with self._lock:
                master = self._master
            fds = [self._stop_r, self._inotify] + ([master] if master is not None else [])
            ready, _, _ = select.select(fds, [], [])
            if self._inotify in ready:
                self._opened()
                continue
            if self._stop_r in ready:
                if os.read(self._stop_r, 64).endswith(b"x"):
                    return
                while not self._calls.empty():
                    fn, done = self._calls.get()
                    fn()
                    done.set()
                buf = b""
                continue
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if not data:
                continue
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                with self._lock:
                    self.received.append(line + b"\n")
                answer = self._answer(line.strip())
                if answer is CLOSE:
                    self._close_pty()
                    self._unlink()
                    buf = b""
                    break
                if answer:
                    if self.answer_delay:
                        time.sleep(self.answer_delay)
                    self.send(answer)
                with self._lock:
                    self.handled += 1

    def close(self):
        os.write(self._stop_w, b"x")
        self._thread.join(5)
        self._close_pty()
        os.close(self._stop_r)
        os.close(self._stop_w)
        os.close(self._inotify)
