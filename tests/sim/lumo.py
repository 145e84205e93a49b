"""A simulated Lumo beamformer on the LAN: a TcpInstrument that answers the
Lumo command set from its own state.

Replies follow the reply kinds of the commands: integer replies (INIT, TDD,
MODULE_CTRL_, TC_MODULE_CTRL_, ...) are one big-endian status byte, truth
values one byte 0/1, text replies a line.

Handlers are kept per area, each a method returning {command: handler}
(`_core_handlers`, `_tc_handlers`, ...); a later area adds its own method
and lists it in AREAS, or a test adds handlers with `add_handlers`. A handler
takes the parsed line and returns the answer (bytes or text) or None.

State tests read or set:
    fw_version, hw_version, mac      identity texts
    init_status                      the answer to "INIT 0"
    tc_switch, tc_params             dynamic-TC switch and "QUERY_TC_PARAMS" text
    tc_written                       {chain: [values]} of every "TC_MODULE_CTRL_ " line
    status                           {command: status} answered instead of 0
    switches                         "QUERY_TDBS_SWITCH", "QUERY_FBS_SWITCH", "QUERY_ExternalSPI?"
    tdd                              arguments of the last accepted "TDD " line
    readback                         {chain: text} answered to "MODULE_READBACK:M<chain>"
    dump, close_after_dump           the answer to "DUMP_LOG 127" (bytes or a list of byte
                                     pieces), then silence or, when set, the connection closed
    dump_drip                        seconds between bytes: the dump goes out one byte at a
                                     time (stopped when the client goes); `dump_sent` is set
                                     once a dump is out
    dump_delay                       seconds from "DUMP_LOG 127" to the dump's first byte; the
                                     dump (as it was when the line came) then goes out from a
                                     thread of its own, later lines answered meanwhile;
                                     `late_dumps` counts those gone out (to a closed
                                     connection too)
    module_ctrl                      {(mode, chain): [values]} of the last "MODULE_CTRL_ " line
    ch_module_ctrl                   {mode: [values]} of the last "CH_MODULE_CTRL " line
    slots                            {(store command, mode, chain, slot): [values]} of the
                                     beam-pattern store lines
Faults (silence, drops, garbage, the invalid byte) are TcpInstrument's `inject`;
commands it closes the connection on instead of answering, its `close_on`.
"""

import threading
import time

from sim.tcp_instrument import TcpInstrument, serve_as_program


def status_byte(n):
    return bytes([n & 0xFF])


def text_reply(text):
    return (text + "\r\n").encode("utf-8")


class LumoSim(TcpInstrument):
    AREAS = (
        "_core_handlers", "_tc_handlers", "_mode_handlers", "_log_handlers", "_ctrl_handlers", "_channel_handlers",
    )
    # Commands whose argument follows without a separator: {prefix: handler(rest)}.
    PREFIXED = {"MODULE_READBACK:M": "_readback"}

    def __init__(self, fw_version="v1.2.10", **kw):
        self.fw_version = fw_version
        self.hw_version = "HW-1.0"
        self.mac = "00:11:22:33:44:55"
        self.serial = "SN1"
        self.init_status = 0
        self.tc_switch = 0
        self.tc_params = "8,6,2,11"
        self.tc_written = {}
        self.status = {}
        self.switches = {"QUERY_TDBS_SWITCH": False, "QUERY_FBS_SWITCH": False, "QUERY_ExternalSPI?": False}
        self.tdd = None
        self.readback = {0: "812,3,4,5,6"}
        self.dump = b""
        self.close_after_dump = False
        self.dump_drip = None
        self.dump_sent = threading.Event()
        self.dump_delay = 0
        self.late_dumps = 0
        self.module_ctrl = {}
        self.ch_module_ctrl = {}
        self.slots = {}
        table = {}
        for area in self.AREAS:
            table.update(getattr(self, area)())
        super().__init__(table=table, **kw)

    def add_handlers(self, handlers):
        """Adds or replaces command handlers ({command: handler})."""
        with self._lock:
            self.table.update(handlers)

    def _status(self, command, default=0):
        return status_byte(self.status.get(command, default))

    # ---- areas --------------------------------------------------------------

    def _core_handlers(self):
        return {
            "GET_FW_VER": lambda line: text_reply(self.fw_version),
            "GET_HW_VER": lambda line: text_reply(self.hw_version),
            "GET_MAC": lambda line: text_reply(self.mac),
            "GET_SN": lambda line: text_reply(self.serial),
            "INIT 0": lambda line: status_byte(self.init_status),
            "IAPEnable 1": lambda line: self._status("IAPEnable 1"),
            "QUERY_TDBS_SWITCH": lambda line: status_byte(int(self.switches["QUERY_TDBS_SWITCH"])),
            "QUERY_FBS_SWITCH": lambda line: status_byte(int(self.switches["QUERY_FBS_SWITCH"])),
            "QUERY_ExternalSPI?": lambda line: status_byte(int(self.switches["QUERY_ExternalSPI?"])),
            "ExternalSPI:EN_": self._set_switch("QUERY_ExternalSPI?", "ExternalSPI:EN_"),
            "FAST_BEAM_MODE_": self._set_switch("QUERY_FBS_SWITCH", "FAST_BEAM_MODE_"),
        }

    def _tc_handlers(self):
        return {
            "QUERY_TC_SWITCH": lambda line: status_byte(self.tc_switch),
            "QUERY_TC_PARAMS": lambda line: text_reply(self.tc_params),
            "TC_MODULE_CTRL_ ": self._tc_write,
        }

    def _mode_handlers(self):
        return {"TDD ": self._tdd}

    def _log_handlers(self):
        return {"DUMP_LOG": lambda line: None if self.dump_drip or self.dump_delay else self.dump or None}

    def _ctrl_handlers(self):
        return {
            "MODULE_CTRL_ ": self._module_ctrl,
            "BEAM_PATTERN_STORE_TDBS_ ": self._store_line("BEAM_PATTERN_STORE_TDBS_ "),
            "BEAM_PATTERN_STORE_FBS_ ": self._store_line("BEAM_PATTERN_STORE_FBS_ "),
        }

    def answer(self, line):
        for prefix, name in self.PREFIXED.items():
            if line.raw.startswith(prefix):
                return getattr(self, name)(line.raw[len(prefix):])
        return super().answer(line)

    def _handle(self, client, raw):
        going_on = super()._handle(client, raw)
        if not raw.startswith(b"DUMP_LOG"):
            return going_on
        if going_on and self.dump_delay:
            self._start(self._late_dump, client, self.dump, self.dump_delay)
            return going_on
        if going_on and self.dump_drip:
            self._drip(client, b"".join(self.dump) if isinstance(self.dump, list) else self.dump)
        self.dump_sent.set()
        if going_on and self.close_after_dump:
            self._end(client)
            return False
        return going_on

    def _late_dump(self, client, dump, delay):
        time.sleep(delay)
        for i, piece in enumerate(dump if isinstance(dump, list) else [dump]):
            if i:
                time.sleep(0.02)
            try:
                client.sendall(piece)
            except OSError:
                break  # the client went
        with self._lock:
            self.late_dumps += 1
            self._lock.notify_all()
        self.dump_sent.set()

    def wait_for_late_dumps(self, count, timeout=10):
        with self._lock:
            if not self._lock.wait_for(lambda: self.late_dumps >= count, timeout):
                raise AssertionError(f"expected {count} late dumps, {self.late_dumps} went out")

    def _drip(self, client, data):
        for i in range(len(data)):
            time.sleep(self.dump_drip)
            try:
                client.sendall(data[i:i + 1])
            except OSError:
                return

    def _channel_handlers(self):
        return {"CH_MODULE_CTRL ": self._ch_module_ctrl}

    # ---- handlers ---------------------------------------------------------------

    def _tdd(self, line):
        status = self.status.get("TDD ", 0)
        if status == 0:
            self.tdd = [int(v) for v in line.args]
        return status_byte(status)

    def _readback(self, chain):
        text = self.readback.get(int(chain))
        return None if text is None else text_reply(text)

    def _set_switch(self, query, command):
        def handle(line):
            status = self.status.get(command, 0)
            if status == 0 and line.args:
                self.switches[query] = line.args[0] == "1"
            return status_byte(status)

        return handle

    def _tc_write(self, line):
        status = self.status.get("TC_MODULE_CTRL_ ", 0)
        if status == 0:
            values = [int(v) for v in line.args]
            self.tc_written[values[1]] = values[2:]
        return status_byte(status)

    def _module_ctrl(self, line):
        """Header: IC count, mode value, chain index; the chain's values follow."""
        status = self.status.get("MODULE_CTRL_ ", 0)
        if status == 0:
            values = [int(v) for v in line.args]
            self.module_ctrl[(values[1], values[2])] = values[3:]
        return status_byte(status)

    def _ch_module_ctrl(self, line):
        """Header: mode value; both polarisations' values of every IC follow."""
        status = self.status.get("CH_MODULE_CTRL ", 0)
        if status == 0:
            values = [int(v) for v in line.args]
            self.ch_module_ctrl[values[0]] = values[1:]
        return status_byte(status)

    def _store_line(self, command):
        """Header: mode value, chain index, device beam slot."""

        def handle(line):
            status = self.status.get(command, 0)
            if status == 0:
                values = [int(v) for v in line.args]
                self.slots[(command, values[0], values[1], values[2])] = values[3:]
            return status_byte(status)

        return handle


def make_lumo(sim, sn="SN1", cls=None, dev_type=None, timeout=2):
    """A Lumo (or `cls`, a subclass) connected to the simulator `sim`."""
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevLumo import Lumo
    from sim.tcp_instrument import connect

    dev_type = dev.VYXDevType.DEV_LUMO.value if dev_type is None else dev_type
    return (cls or Lumo)(sn, sim.host, dev_type, connect(sim, timeout=timeout))


def calibration(sn, freq=28, boards=1):
    """Calibration CSV text of `sn` at `freq` GHz for `boards` boards of one
    IC with four channels, each board a copy of the single-board fixture
    (TX [-10, -5], RX [-12, -6]) except its compensation row, which reads
    8,3,2,<10 + board>, so that the chain lines show the order of the boards."""
    import pathlib

    fixture = pathlib.Path(__file__).resolve().parent.parent / "data" / "calibration" / "S1_28GHz.csv"
    out = []
    for row in fixture.read_text().splitlines():
        cells = row.split(",")
        key = cells[0]
        if key == "SN":
            out.append(f"SN,{sn}")
        elif key == "FCENTER":
            out.append(f"FCENTER,{float(freq)}")
        elif key in ("OFFSET_TX", "OFFSET_RX"):
            out.append(",".join([key] + cells[1:] * boards))
        elif key in ("COMDR", "ELEDR", "COMSTEPDR", "DATA", "TEMPADC", "TC"):
            at = 2 if key in ("TEMPADC", "TC") else 3
            for b in range(1, boards + 1):
                board = cells[:at] + [str(b)] + cells[at + 1:]
                if key == "TC":
                    board[-1] = str(10 + b)
                out.append(",".join(board))
        else:
            out.append(row)
    return "\n".join(out) + "\n"


# ---- test models -----------------------------------------------------------
# Subclasses of Lumo that set a layout after the base constructor, as the
# family's models do. Built on first use, so importing this module does not
# load the package.

_models = {}
# {serial number: device} of the test models (and those built from them) made
# last, so that a test reaches the device a service built; tests drop them.
made = {}


def models():
    """{name: class} of the test models (see _make_models)."""
    if not _models:
        _models.update(_make_models())
    return _models


def _make_models():
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevLumo import Lumo

    kit_type = dev.VYXDevType.DEV_MIREL_39A  # the type the kit fixtures carry

    class PreloadLumo(Lumo):
        """One board of one IC, tables read at bring-up."""

        def __init__(self, *args):
            super().__init__(*args)
            made[self.sn] = self
            self._chain_ic_map = [1]
            self._pre_load_table = True
            self._supportDevTypes = {kit_type: kit_type.value}
            self._constructDefaultTC([8, 6, 2, 11])

    class LazyLumo(PreloadLumo):
        """The same, tables read when first asked for."""

        def __init__(self, *args):
            super().__init__(*args)
            self._pre_load_table = False

    class ChainLumo(PreloadLumo):
        """Four boards of one IC on one chain, listed last IC first."""

        def __init__(self, *args):
            super().__init__(*args)
            self._num_board = 4
            self._chain_ic_map = [4]
            self._ic_order = [3, 2, 1, 0]
            self._TC_config_defalut = []
            self._constructDefaultTC([8, 6, 2, 11])

    class DualNoHook(Lumo):
        """Two polarisations and no default-kit hook."""

        def __init__(self, *args):
            super().__init__(*args)
            made[self.sn] = self
            self._chain_ic_map = [1]
            self._num_polarization = 2
            self._pre_load_table = True

    class DualLumo(DualNoHook):
        """Two polarisations, one IC; its default kit registered by the hook."""

        def _constructDefaultAAKit(self):
            offsets = {"HORIZON": [0, 0, 0, 0], "VERTICAL": [0, 0, 0, 0]}
            ret = self._aakit_mgt.setAAKitInfo("Vorn2x2", [5.0, 5.0], [-45.0, 45.0], [-45.0, 45.0], offsets, offsets, custom=0)
            if ret.RetCode.name != "OK":
                return ret
            return self._aakit_mgt._selectAAKit("Vorn2x2")

    class BoardsLumo(LazyLumo):
        """Four boards of one IC on one chain, tables read when first asked for."""

        CHAINS, IC_ORDER = [4], [0, 1, 2, 3]

        def __init__(self, *args):
            super().__init__(*args)
            self._num_board = 4
            self._chain_ic_map = self.CHAINS
            self._ic_order = self.IC_ORDER
            self._TC_config_defalut = []
            self._constructDefaultTC([8, 6, 2, 11])

    class ReversedLumo(BoardsLumo):
        """The same, its ICs listed last first on the chain lines."""

        IC_ORDER = [3, 2, 1, 0]

    class TwoChainLumo(BoardsLumo):
        """Four boards of one IC on two chains of two."""

        CHAINS, IC_ORDER = [2, 2], [0, 1]

    return {
        c.__name__: c
        for c in (PreloadLumo, LazyLumo, ChainLumo, DualLumo, DualNoHook, BoardsLumo, ReversedLumo, TwoChainLumo)
    }


MODEL_NAMES = (
    "PreloadLumo", "LazyLumo", "ChainLumo", "DualLumo", "DualNoHook", "BoardsLumo", "ReversedLumo", "TwoChainLumo",
)


def __getattr__(name):
    # The service builds a registered class by module and name.
    if name in MODEL_NAMES:
        return models()[name]
    raise AttributeError(name)


# ---- run as a program ----------------------------------------------------------
# Benchmarks keep the simulator in a process of its own, so that it never
# competes with the client for the interpreter lock:
#     PYTHONPATH=tests python3 -m sim.lumo HOST [CPU]
# serves on HOST port 5025 (the port a Lumo connects to), prints the port once
# it listens and serves until killed; CPU pins the process to that processor.
# Only the last lines received are kept, so a long run does not grow.


def _serve_as_program(argv):
    serve_as_program(lambda: LumoSim(host=argv[1]), int(argv[2]) if len(argv) > 2 else None)


if __name__ == "__main__":
    import sys as _sys

    _serve_as_program(_sys.argv)
