"""A simulated Vornet cell beamformer on the LAN: the Lumo simulator with the
cell's own commands, answering from a register model per RF mode and
polarisation.

Replies follow the reply kinds: integer replies (INIT, TDD, CH_MODULE_CTRL,
COM_CH_IC_CTRL, ALL_COM_CH_CTRL, ...) are one big-endian status byte, text
replies a line.

State tests read or set (besides the Lumo simulator's):
    ic_mode                   the IC mode name "QUERY_TDD" reports ("TX", "RX",
                              "STANDBY", "SLEEP"); an accepted "TDD " line sets it
    mode_text                 when set, the "QUERY_TDD" reply itself (any case,
                              any fields before the last)
    registers                 {mode number (1 TX, 2 RX): {"HORIZON"/"VERTICAL":
                              {"DISABLE": [4], "GAIN": [4], "COM_STEP": n,
                              "PHASE": [4]}}}, which "CH_MODULE_CTRL ", "COM_CH_IC_CTRL"
                              and "ALL_COM_CH_CTRL" update and "QUERY_MODULE_CH_CONFIG m"
                              reads back (26 values)
    config_text               {mode number: text} answered to the read-back instead
                              of the registers (faults: 13, 25, 27, 52 values, "x")
    stat                      the 16 integers of "STAT:OPER?"
    stat_text                 when set, the "STAT:OPER?" reply itself
    tc_config                 the "QUERY_TC_CONFIG" text
    status                    {command: status} answered instead of 0 (refusals)
"""

from sim.lumo import LumoSim, status_byte, text_reply
from sim.tcp_instrument import serve_as_program

IC_MODES = ("STANDBY", "TX", "RX", "SLEEP")
POLS = ("HORIZON", "VERTICAL")
FIELDS = ("DISABLE", "GAIN", "COM_STEP", "PHASE")


def register_block(values):
    """One polarisation's 13 values (DISABLE, GAIN, COM_STEP, PHASE) as a map."""
    return {"DISABLE": list(values[0:4]), "GAIN": list(values[4:8]), "COM_STEP": values[8], "PHASE": list(values[9:13])}


def block_values(block):
    return [*block["DISABLE"], *block["GAIN"], block["COM_STEP"], *block["PHASE"]]


class VornetSim(LumoSim):
    AREAS = LumoSim.AREAS + ("_cell_handlers",)

    def __init__(self, **kw):
        self.ic_mode = "TX"
        self.mode_text = None
        # Distinct values per mode, polarisation and field, so that a read-back
        # shows where each came from.
        self.registers = {
            mode: {pol: register_block([mode * 100 + p * 20 + i for i in range(13)]) for p, pol in enumerate(POLS)}
            for mode in (1, 2)
        }
        self.config_text = {}
        self.stat = [10, 11, 12, 13, 20, 21, 22, 23, 73, 0, 3300, 500, 1650, 1800, 100, 180]
        self.stat_text = None
        self.tc_config = "8,6,2,11,8,6,2,11"
        # State given as keywords is set before any client can come.
        state = {k: kw.pop(k) for k in list(kw) if k in vars(self)}
        vars(self).update(state)
        super().__init__(**kw)

    def module_config(self, mode):
        """The 26 values the read-back of `mode` answers from the registers."""
        return [v for pol in POLS for v in block_values(self.registers[mode][pol])]

    def _cell_handlers(self):
        return {
            "QUERY_TDD": lambda line: text_reply(self.mode_text if self.mode_text is not None else f"0,{self.ic_mode.lower()}"),
            "QUERY_TC_CONFIG": lambda line: text_reply(self.tc_config),
            "STAT:OPER?": lambda line: text_reply(self.stat_text if self.stat_text is not None else ",".join(map(str, self.stat))),
            "QUERY_MODULE_CH_CONFIG": self._config_read,
            "COM_CH_IC_CTRL": self._com_gain,
            "ALL_COM_CH_CTRL": self._all_com,
        }

    def _refused(self, command):
        return self.status.get(command, 0)

    def _tdd(self, line):
        answer = super()._tdd(line)
        if self._refused("TDD ") == 0:
            self.ic_mode = IC_MODES[int(line.args[0])]
        return answer

    def _ch_module_ctrl(self, line):
        answer = super()._ch_module_ctrl(line)
        if self._refused("CH_MODULE_CTRL ") == 0:
            values = [int(v) for v in line.args]
            mode, rest = values[0], values[1:]
            for p, pol in enumerate(POLS):
                self.registers[mode][pol] = register_block(rest[p * 13:(p + 1) * 13])
        return answer

    def _config_read(self, line):
        mode = int(line.args[0])
        text = self.config_text.get(mode)
        return text_reply(text if text is not None else ",".join(map(str, self.module_config(mode))))

    def _com_gain(self, line):
        """Board index, IC mode, polarisation index, common step."""
        status = self._refused("COM_CH_IC_CTRL")
        if status == 0:
            _, mode, pol, step = (int(v) for v in line.args)
            self.registers[mode][POLS[pol]]["COM_STEP"] = step
        return status_byte(status)

    def _all_com(self, line):
        """IC mode, polarisation index, common step."""
        status = self._refused("ALL_COM_CH_CTRL")
        if status == 0:
            mode, pol, step = (int(v) for v in line.args)
            self.registers[mode][POLS[pol]]["COM_STEP"] = step
        return status_byte(status)


def make_vornet(sim, cls=None, dev_type=None, sn="SN1", timeout=2):
    """A VornetPlon (or `cls` with `dev_type`, a VYXDevType member) connected
    to the simulator `sim`."""
    import orvanta.vyxdev.device as dev
    from orvanta.vyxdev.DevVornet import VornetPlon
    from sim.tcp_instrument import connect

    dev_type = dev.VYXDevType.DEV_VORNET_PLON if dev_type is None else dev_type
    return (cls or VornetPlon)(sn, sim.host, dev_type.value, connect(sim, timeout=timeout))


# ---- run as a program ----------------------------------------------------------
# Benchmarks keep the simulator in a process of its own:
#     PYTHONPATH=tests python3 -m sim.vornet HOST [CPU]
# serves on HOST port 5025, prints the port once it listens and serves until
# killed; only the last lines received are kept.


def _serve_as_program(argv, sim_class=None):
    serve_as_program(lambda: (sim_class or VornetSim)(host=argv[1]), int(argv[2]) if len(argv) > 2 else None)


if __name__ == "__main__":
    import sys as _sys

    _serve_as_program(_sys.argv)
