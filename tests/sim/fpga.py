"""A simulated FPGA update port: the instrument's LAN text port as the FPGA
updater sees it.

It keeps a block memory (erased bytes read 0xFF), erases it by erase type,
stores each "FPGA_PROGRAM #<D><L><data>" block at its page pointer and
acknowledges it with "0", and answers "FPGA_READ" with the next page as a
definite-length block ("#216" + 16 bytes + CR LF). Program blocks are framed
by their announced length, so data bytes CR and LF inside a block are data.

Scriptable faults, by block index (the block's place in the image):
    reject[i] = n       refuse block i n times ("1"), then acknowledge it
    never_ack[i] = how  never acknowledge block i: "refuse" ("1"), SILENCE
                        (no answer) or REFUSE (the invalid-command byte)
    corrupt_pages       page indexes whose read-back has one byte flipped
    split_pages         page indexes whose read-back arrives in two pieces
    exact_last_page     a read of the last, partial page returns only the
                        bytes written there (otherwise a full page)
    delay               seconds to wait before each answer
    drip_pages[i] = s   send the read-back of page i one byte at a time, s
                        seconds apart (a peer that keeps a reply going)
The one-shot faults of TcpInstrument (`inject`) apply to any command.

Run as a program it serves on a loopback port of its own and prints that
port, for benchmarks that keep it in a process of its own.
"""

import hashlib
import hmac
import json
import os
import struct
import sys
import threading
import time

if __name__ == "__main__":  # run as a program: make `sim` importable
    sys.path.insert(0, __file__.rsplit("/", 2)[0])

from sim.tcp_instrument import DROP, INVALID, PORT, REFUSE, SILENCE, TcpInstrument, _send

PAGE = 16
PROGRAM = b"FPGA_PROGRAM #"
OK = b"OK\r\n"


class FpgaSim(TcpInstrument):
    def __init__(self, host=None, port=PORT, version="0.2.3.4", fw_version="0.1.0.6", fpga_id="FPGA-0001",
                 sn="SN-FPGA", fe_info='{"fe": {"fpga_ver": "1.2.3"}}', record=True):
        self.version = version
        self.fw_version = fw_version
        self.fpga_id = fpga_id
        self.sn = sn
        self.fe_info = fe_info
        self.record = record
        self.memory = bytearray()  # programmed bytes from address 0; beyond it, erased
        self.pointer = 0
        self.erases = []  # erase types, in order
        self.modes = []
        self.program_sends = {}  # block index -> program commands received for it
        self.reject = {}
        self.never_ack = {}
        self.corrupt_pages = set()
        self.split_pages = set()
        self.exact_last_page = False
        self.delay = 0  # seconds before each answer
        self.drip_pages = {}
        self.frames = []  # every command as received, line end removed
        super().__init__(host=host, port=port)

    # ---- what tests use -------------------------------------------------

    def commands(self):
        """Every command received: its text, with a program block shown as
        "FPGA_PROGRAM" and its data left out (see blocks())."""
        with self._lock:
            return ["FPGA_PROGRAM" if f.startswith(PROGRAM) else f.decode("utf-8", "replace") for f in self.frames]

    def blocks(self):
        """The data of every program command, in order (repeats included)."""
        with self._lock:
            return [_block_data(f) for f in self.frames if f.startswith(PROGRAM)]

    def image(self):
        return bytes(self.memory)

    # ---- framing ----------------------------------------------------------

    _recv_size = 65536

    def _answer(self, client, pending):
        while True:
            frame, pending = _next_frame(pending)
            if frame is None:
                return pending
            if not self._answer_frame(client, frame):
                return None

    def _answer_frame(self, client, frame):
        """Answers one command; False when the connection was closed."""
        with self._lock:
            if self.record:
                self.frames.append(frame)
                self.received.append(frame.decode("utf-8", "replace"))
                self.received_bytes.append(frame)
            fault = self._faults.pop(0) if self._faults else (SILENCE if self.silent else None)
            self._lock.notify_all()
        if self.delay:
            time.sleep(self.delay)
        if fault == SILENCE:
            return True
        if fault == DROP:
            self._end(client)
            return False
        if fault == REFUSE:
            _send(client, INVALID)
            return True
        reply = self._reply(frame)
        if isinstance(reply, _Drip):
            for i in range(len(reply.data)):
                time.sleep(reply.interval)
                try:
                    client.sendall(reply.data[i:i + 1])
                except OSError:
                    break
        elif isinstance(reply, list):
            for i, piece in enumerate(reply):
                if i:
                    time.sleep(0.02)
                _send(client, piece)
        elif reply is not None:
            _send(client, reply)
        return True

    # ---- the instrument ----------------------------------------------------

    def _reply(self, frame):
        if frame.startswith(PROGRAM):
            return self._program(_block_data(frame))
        command, _, arg = frame.partition(b" ")
        if command == b"FPGA_READ":
            return self._read()
        if command == b"FPGA_ERASE":
            self.erases.append(arg.decode())
            self.memory = bytearray()
            return OK
        if command == b"FPGA_RST_PAGE_PTR":
            self.pointer = 0
            return OK
        if command == b"FPGA_CFG_MODE":
            self.modes.append(arg.decode())
            return OK
        texts = {b"FPGA_GET_ID": self.fpga_id, b"GET_FPGA_VER": self.version, b"GET_FW_VER": self.fw_version,
                 b"GET_SN": self.sn, b"GET_FE_INFO": self.fe_info}
        if command in texts:
            text = texts[command]
            return None if text is None else text.encode() + b"\r\n"
        if command in (b"FPGA_CTRL_INIT", b"FPGA_DONE", b"FPGA_REFRESH"):
            return OK
        return INVALID

    def _program(self, data):
        index = self.pointer // PAGE
        sends = self.program_sends.get(index, 0) + 1
        self.program_sends[index] = sends
        if index in self.never_ack:
            how = self.never_ack[index]
            return None if how == SILENCE else INVALID if how == REFUSE else b"1\r\n"
        if sends <= self.reject.get(index, 0):
            return b"1\r\n"
        end = self.pointer + len(data)
        if len(self.memory) < end:
            self.memory.extend(b"\xff" * (end - len(self.memory)))
        self.memory[self.pointer:end] = data
        self.pointer = end
        return b"0\r\n"

    def _read(self):
        index = self.pointer // PAGE
        page = bytes(self.memory[self.pointer:self.pointer + PAGE])
        if not (self.exact_last_page and len(page) < PAGE):
            page += b"\xff" * (PAGE - len(page))
        self.pointer += PAGE
        if index in self.corrupt_pages:
            page = bytes([page[0] ^ 0x01]) + page[1:]
        reply = b"#2" + str(len(page)).rjust(2, "0").encode() + page + b"\r\n"
        if index in self.split_pages:
            return [reply[:7], reply[7:]]
        if index in self.drip_pages:
            return _Drip(reply, self.drip_pages[index])
        return reply


class _Drip:
    """A reply sent one byte at a time, `interval` seconds apart."""

    def __init__(self, data, interval):
        self.data = data
        self.interval = interval


# The image key of the tests: 8 decimal digits, like a deployment's.
TEST_KEY = "31415926"


def devtype_digits(dev_type):
    """The device-type digits of the key: "%03d" of each type, a list sorted first."""
    values = sorted(dev_type) if isinstance(dev_type, list) else [dev_type]
    return "".join(f"{int(v):03d}" for v in values)


def qbin(image, header=None, key=TEST_KEY, dev_type=None, pad=(0, 8), image_start=None, reserved=0,
         header_length=None, image_length=None):
    """A header-carrying image file's bytes, signed with `key` (None: a tag
    of zeros). `header` is the JSON header (default {"DEV_TYPE": 32});
    `dev_type` overrides the types the key is made from; `pad` is the count
    of NUL bytes before and after the JSON text. The image follows the header
    region unless `image_start` says otherwise (gaps are zeros)."""
    header = {"DEV_TYPE": 32} if header is None else header
    region = b"\0" * pad[0] + json.dumps(header).encode() + b"\0" * pad[1]
    if dev_type is None:
        dev_type = header.get("DEV_TYPE") or header.get("dev_type")
    start = 80 + len(region) if image_start is None else image_start
    body = region + b"\0" * max(0, start - 80 - len(region))
    secret = (key + devtype_digits(dev_type)).encode() if key is not None else None

    def tag(data):
        return hmac.new(secret, data, hashlib.sha256).digest() if secret else bytes(32)

    fixed = struct.pack(">IIII", len(region) if header_length is None else header_length,
                        len(image) if image_length is None else image_length, start, reserved)
    return fixed + tag(region) + tag(image) + body[:start - 80] + image


class ScriptedConn:
    """A connection object of a script's own, handed to FpgaTool: it records
    what it is asked to send and answers from scripts. `texts` answer the
    text exchanges (an exception in it is raised), `raw` the receives."""

    def __init__(self, texts=(), raw=()):
        self.sent = []
        self.texts = list(texts)
        self.raw = list(raw)
        self.sizes = []
        self.closed = 0

    def sendCmd(self, cmd, rspType):
        from orvanta.VYXUtils import RetType

        self.sent.append(cmd)
        reply = self.texts.pop(0) if self.texts else ""
        if isinstance(reply, BaseException):
            raise reply
        return RetType(data=reply)

    def sendRawBytes(self, data):
        self.sent.append(data)
        return True

    def recvRawBytes(self, size):
        self.sizes.append(size)
        return self.raw.pop(0) if self.raw else b""

    def closeConnection(self):
        self.closed += 1
        return True


def _block_data(frame):
    digits = frame[len(PROGRAM)] - ord("0")
    return frame[len(PROGRAM) + 1 + digits:]


def _next_frame(pending):
    """(one command without its line end, the rest), or (None, pending)
    while the command is not all there."""
    if len(pending) <= len(PROGRAM) and PROGRAM.startswith(pending):
        return None, pending  # perhaps a block whose header is still on its way
    if pending.startswith(PROGRAM):
        digits = pending[len(PROGRAM)] - ord("0")
        head = len(PROGRAM) + 1 + digits
        if 1 <= digits <= 9 and len(pending) >= head and pending[len(PROGRAM) + 1:head].isdigit():
            end = head + int(pending[len(PROGRAM) + 1:head])
            if len(pending) < end + 2:
                return None, pending
            return pending[:end], pending[end + 2:]
    line, newline, rest = pending.partition(b"\n")
    if not newline:
        return None, pending
    return line.rstrip(b"\r"), rest


def main():
    """Serves on 127.0.0.1 (a port of its own, printed first) until killed;
    an argument pins the process to that processor."""
    if len(sys.argv) > 1 and hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {int(sys.argv[1])})
    sim = FpgaSim(host="127.0.0.1", port=0, record=False)
    print(sim.port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
