"""A simulated RIS controller on the LAN.

State, as a controller keeps it:
    fw, hw, sn          version and serial texts it answers
    modules             module key -> record in device form; "GET_FE_INFO"
                        answers them as the controller writes them, in
                        single quotes (or `fe_info`, a text, when set)
    channel             the port "SET_RIS_CHANNEL" selected last
    words               module key -> the 32 row words last set on it
    blocks              (header, words) of every binary block received
    refuse              command (or "command first-argument") -> True, a count
                        of refusals, or a list of truth values taken one per
                        occurrence: answered with the invalid-command byte
    silent_on           commands never answered
    memory              port -> {index: the 128 bytes stored there}, per port
                        as "SET_RIS_CHANNEL" named it (None before any)
    pointer, loaded     port -> the memory pointer / the index loaded on the
                        antenna
    memory_blocks       every "SET_PATTERN_ID_DATA" block as its bytes came,
                        from "SET_PATTERN_ID_DATA" to the ending
    net                 "mac", "ip_mode", "static_ip", "subnet_mask",
                        "gateway": the network settings, as text (addresses
                        dotted; they arrive with commas)
    ext_spi             the external SPI control, "1" or "0" (`ext_spi_reply`,
                        a text, answers "GET_EXT_SPI" instead when set)
    find_me             the module whose find-me indication is on, 0 for none

Firmware below 0.1.0.6 knows no port, memory, find-me or external SPI command
but the channel selection, and answers them with the invalid-command byte; a
module whose hardware is below 1.0 refuses find-me likewise.

Two commands carry binary blocks ("SET_PATTERN_DIRECT #<d><L>...",
"SET_PATTERN_ID_DATA #3128..."): their data may hold CR LF, so they are read
by their declared length, never split at line ends; everything else is a
line. Every reply goes out in one write.
"""

from sim.tcp_instrument import INVALID, TcpInstrument, _send, serve_as_program
from sim.command_line import parse_command_line

BLOCK_HEADERS = (b"SET_PATTERN_DIRECT", b"SET_PATTERN_ID_DATA")
END = b"\r\n"
MEMORY_COMMANDS = ("ERASE_PATTERN_ROM", "SET_PATTERN_ID_PTR", "GET_PATTERN_ID_PTR", "GET_PATTERN_ID_DATA",
                   "LOAD_PATTERN_ID", "GET_LOADED_ID")


def _version(text):
    """A version text as a tuple of its numbers (a "v" dropped)."""
    return tuple(int(p) if p.isdigit() else 0 for p in text.replace("v", "").split("."))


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
        self.memory = {}
        self.pointer = {}
        self.loaded = {}
        self.memory_blocks = []
        self.net = {"mac": "02:00:00:00:00:07", "ip_mode": "1", "static_ip": "10.77.0.40",
                    "subnet_mask": "255.255.255.0", "gateway": "10.77.0.1"}
        self.ext_spi = "0"
        self.ext_spi_reply = None
        self.find_me = 0
        super().__init__(handler=self._handle_line, **kw)

    # ---- answers --------------------------------------------------------

    def _refused(self, command, args=()):
        if args and f"{command} {args[0]}" in self.refuse:
            command = f"{command} {args[0]}"
        left = self.refuse.get(command)
        if left is None:
            return False
        if isinstance(left, list):
            return bool(left.pop(0)) if left else False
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
        for area in (self._memory_handlers, self._net_handlers, self._switch_handlers):
            reply = area(cmd, line.args)
            if reply is not NotImplemented:
                return reply
        return NotImplemented

    def _knows_memory(self):
        return _version(self.fw) >= (0, 1, 0, 6)

    def _memory_handlers(self, cmd, args):
        port = self.channel
        if cmd in MEMORY_COMMANDS and not self._knows_memory():
            return INVALID
        if cmd == "ERASE_PATTERN_ROM":
            self.memory[port] = {}
            return "OK\r\n"
        if cmd == "SET_PATTERN_ID_PTR":
            self.pointer[port] = int(args[0])
            return "OK\r\n"
        if cmd == "GET_PATTERN_ID_PTR":
            return f"{self.pointer.get(port, 0)}\r\n"
        if cmd == "GET_PATTERN_ID_DATA":
            data = self.memory.get(port, {}).get(self.pointer.get(port, 0), bytes(128))
            return data.hex().upper() + "\r\n"
        if cmd == "LOAD_PATTERN_ID":
            self.loaded[port] = int(args[0])
            return "OK\r\n"
        if cmd == "GET_LOADED_ID":
            return f"{self.loaded.get(port, 0)}\r\n"
        return NotImplemented

    def _net_handlers(self, cmd, args):
        getters = {"GET_MAC": "mac", "GET_IP_MODE": "ip_mode", "GET_STATIC_IP": "static_ip",
                   "GET_SUBNET_MASK": "subnet_mask", "GET_GATEWAY": "gateway"}
        if cmd in getters:
            return self.net[getters[cmd]] + "\r\n"
        if cmd == "SET_IP_MODE":
            self.net["ip_mode"] = args[0]
            return "OK\r\n"
        if cmd == "SET_SUBNET_MASK":
            self.net["subnet_mask"] = ".".join(args)
            return "OK\r\n"
        if cmd == "SET_GATEWAY":
            self.net["gateway"] = ".".join(args)
            return b"\x00"  # an integer status
        return NotImplemented

    def _switch_handlers(self, cmd, args):
        if cmd in ("SET_EXT_SPI", "GET_EXT_SPI", "SET_MODULE_FIND_ME") and not self._knows_memory():
            return INVALID
        if cmd == "SET_EXT_SPI":
            self.ext_spi = args[0]
            return "OK\r\n"
        if cmd == "GET_EXT_SPI":
            return (self.ext_spi_reply if self.ext_spi_reply is not None else self.ext_spi) + "\r\n"
        if cmd == "SET_MODULE_FIND_ME":
            number = int(args[0])
            record = self.modules.get(str(number))
            if number and (record is None or _version(str(record["hw_ver"])) < (1, 0)):
                return INVALID
            self.find_me = number
            return "OK\r\n"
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
        if cmd == "SET_PATTERN_ID_DATA":
            if not self._knows_memory():
                _send(client, INVALID)
                return
            port = self.channel
            self.memory.setdefault(port, {})[self.pointer.get(port, 0)] = bytes(data)
        _send(client, b"OK\r\n")

    # ---- framing: blocks by their declared length, the rest as lines ---------

    def _answer(self, client, pending):
        while pending:
            block = self._take_block(pending)
            if block is False:
                break  # a block not complete yet
            if block is not None:
                header, body, whole, pending = block
                if header == b"SET_PATTERN_ID_DATA":
                    with self._lock:
                        self.memory_blocks.append(whole)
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
        """(header, data, the whole block, rest) for a whole block at the
        front, False for one still arriving, None when the front is a line."""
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
            return header, pending[head : head + length], pending[:total], pending[total:]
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
        sim.memory_blocks = collections.deque(maxlen=100)
        return sim

    serve_as_program(make, int(argv[3]) if len(argv) > 3 else None)


if __name__ == "__main__":
    import sys as _sys

    _serve_as_program(_sys.argv)
