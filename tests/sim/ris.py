"""A simulated RIS controller on the LAN.

State, as a controller keeps it:
    fw, hw, sn          version and serial texts it answers
    modules             module key -> record in device form; "GET_FE_INFO"
                        answers them as the controller writes them, in
                        single quotes (or `fe_info`, a text, when set)
    channel             the port "SET_RIS_CHANNEL" selected last
    words               module key -> the 32 row words last set on it
    blocks              (header, words) of every binary block received
    refuse              command (or "command first-argument") -> True, or a
                        count of refusals: answered with the invalid-command
                        byte
    silent_on           commands never answered

Two commands carry binary blocks ("SET_PATTERN_DIRECT #<d><L>...",
"SET_PATTERN_ID_DATA #3128..."): their data may hold CR LF, so they are read
by their declared length, never split at line ends; everything else is a
line. Every reply goes out in one write.
"""

from sim.tcp_instrument import INVALID, TcpInstrument, _send, serve_as_program
from sim.command_line import parse_command_line

BLOCK_HEADERS = (b"SET_PATTERN_DIRECT", b"SET_PATTERN_ID_DATA")
END = b"\r\n"


def default_record(freq=28000, sn="RIS-MOD-0001", hw_ver="1.0", fpga_ver="1.0.0.0"):
    """A module record in device form at one of the supported frequencies."""
    geometry = {
        28000: ([5400, 5400], [32, 32], [32, 32], [49100, 50500, 49760, 49840]),
        4700: ([27000, 27000], [16, 16], [16, 32], [50180, 51820, 51590, 50410]),
        3500: ([42000, 42000], [10, 10], [10, 20], [63800, 65200, 64390, 64610]),
    }[freq]
    spacing, antenna, driver, gaps = geometry
    return {
        "module_sn": sn,
        "freq": freq,
        "hw_ver": hw_ver,
        "fpga_ver": fpga_ver,
        "element_spacing": list(spacing),
        "antenna_size": list(antenna),
        "driver_size": list(driver),
        "edge_gap_size": list(gaps),
    }


def words_of(matrix):
    """Row words of a physical field (rows of 0/1, first element the top bit)."""
    return [int("".join(str(b) for b in row[:32]).ljust(32, "0"), 2) for row in matrix]


class RisSim(TcpInstrument):
    def __init__(self, fw="1.0.0", hw="0.0.0.0", modules=None, **kw):
        self.fw = fw
        self.hw = hw
        self.sn = "RIS-SIM-1"
        self.modules = {"1": default_record()} if modules is None else modules
        self.fe_info = None
        self.channel = None
        self.words = {}
        self.blocks = []
        self.refuse = {}
        self.silent_on = set()
        super().__init__(handler=self._handle_line, **kw)

    # ---- answers --------------------------------------------------------

    def _refused(self, command, args=()):
        if args and f"{command} {args[0]}" in self.refuse:
            command = f"{command} {args[0]}"
        left = self.refuse.get(command)
        if left is None:
            return False
        if left is not True:
            if left <= 0:
                return False
            self.refuse[command] = left - 1
        return True

    def _handle_line(self, line):
        cmd = line.command
        if cmd in self.silent_on:
            return None
        if self._refused(cmd, line.args):
            return INVALID
        if cmd == "GET_FW_VER":
            return self.fw + "\r\n"
        if cmd == "GET_HW_VER":
            return self.hw + "\r\n"
        if cmd == "GET_SN":
            return self.sn + "\r\n"
        if cmd == "GET_FE_INFO":
            return (self.fe_info if self.fe_info is not None else str(self.modules)) + "\r\n"
        if cmd == "SET_RIS_CHANNEL":
            self.channel = line.args[0]
            return "OK\r\n"
        if cmd == "GET_RIS_CHANNEL":
            return f"{self.channel}\r\n"
        if cmd == "SET_PATTERN":
            self.words[self.channel] = [int(a) for a in line.args]
            return "OK\r\n"
        if cmd == "GET_PATTERN":
            words = self.words.get(line.args[0], [0] * 32)
            return "".join(f"{w:08X}" for w in words) + "\r\n"
        return NotImplemented

    def _handle_block(self, client, header, data):
        words = [int.from_bytes(data[i : i + 4], "little") for i in range(0, len(data) - len(data) % 4, 4)]
        text = f"{header.decode()} #{len(str(len(data)))}{len(data)}"
        with self._lock:
            self.received.append(text)
            self.received_bytes.append(header + b" #" + str(len(str(len(data)))).encode() + str(len(data)).encode() + data)
            self.blocks.append((header.decode(), words))
            self._lock.notify_all()
        cmd = header.decode()
        if cmd in self.silent_on:
            return
        if self._refused(cmd):
            _send(client, INVALID)
            return
        if cmd == "SET_PATTERN_DIRECT":
            self.words[self.channel or "1"] = words
        _send(client, b"OK\r\n")

    # ---- framing: blocks by their declared length, the rest as lines ---------

    def _answer(self, client, pending):
        while pending:
            block = self._take_block(pending)
            if block is False:
                break  # a block not complete yet
            if block is not None:
                header, body, pending = block
                self._handle_block(client, header, body)
                continue
            if b"\n" not in pending:
                break
            raw, pending = pending.split(b"\n", 1)
            if not self._handle(client, raw):
                return None
        return pending

    @staticmethod
    def _take_block(pending):
        """(header, data, rest) for a whole block at the front, False for one
        still arriving, None when the front is a line."""
        for header in BLOCK_HEADERS:
            start = header + b" #"
            if not pending.startswith(start[: len(pending)]):
                continue
            if len(pending) < len(start) + 1:
                return False
            if not pending.startswith(start):
                continue
            digits = pending[len(start) : len(start) + 1]
            if not digits.isdigit():
                return None
            n = int(digits)
            head = len(start) + 1 + n
            if len(pending) < head:
                return False
            length = int(pending[len(start) + 1 : head] or b"0")
            total = head + length + len(END)
            if len(pending) < total:
                return False
            return header, pending[head : head + length], pending[total:]
        return None


def ris_line(line):
    """A received line parsed with the shared rule."""
    return parse_command_line(line)


# ---- run as a program ----------------------------------------------------------
# Benchmarks keep the simulator in a process of its own:
#     PYTHONPATH=tests python3 -m sim.ris HOST MODULES [CPU]
# serves a controller of firmware 1.0.0 with MODULES modules at 28 GHz on HOST
# port 5025, prints the port once it listens and serves until killed; only
# the last lines received are kept.


def _serve_as_program(argv):
    import collections

    def make():
        count = int(argv[2])
        sim = RisSim(host=argv[1], modules={str(k): default_record(sn=f"RIS-MOD-{k:04d}") for k in range(1, count + 1)})
        sim.blocks = collections.deque(maxlen=100)
        return sim

    serve_as_program(make, int(argv[3]) if len(argv) > 3 else None)


if __name__ == "__main__":
    import sys as _sys

    _serve_as_program(_sys.argv)
