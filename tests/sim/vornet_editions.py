"""Simulated Vornet editions with firmware steering on the LAN: the panel
(TrevikSim) and the tile system (QemraSim), both on the cell simulator.

Integer replies are one status byte, truth values one byte 0/1, text replies
a line; `status` ({command: n}) answers n instead of 0 to an integer command.

State both read or set (besides the cell simulator's):
    beams          the argument texts of every "SETBEAM" line, in order
    lo_freq        the argument of the last "PLO_FREQ_CTRL" line
    ext_tr         the external TR switch "QUERY_TR_Rel_STatus?" reports;
                   an accepted "Rel_TR n" sets it

The panel's own:
    channels       the arguments of the last "SWITCH_TR_POLAR_CHS" line
    pwr_ic         the arguments of the last "TEST_PWRIC_ALL" line

The tile's own:
    slot_modes     {slot: IC mode number}; "QUERY_TDD mask" answers the modes of
                   the slots in the mask, slot order; an accepted "TDD m,m,mask"
                   sets those slots
    mode_text      when set, the "QUERY_TDD" reply itself (faults: empty fields,
                   a trailing comma, "x", 3)
    init_failed    the "INIT mask" answer: the bits of the slots that failed
                   (bits outside the request too, as a faulty unit might)
    disabled       {(operation code, slot): True/False} from "DISable_SLOT
                   True|False,op,mask"
    amp            the 12 argument texts of the last "AMP_IC_CTRL" line
    user_att       {"TX_USER_ATT"/"RX_USER_ATT": the raw argument text}, the RX
                   one read raw as it comes ("[15, 7]")
    ref_config     the reference source "GET_REF_CONFIG" reports ("SET_REF_CONFIG n"
                   sets it)
    lo_script      replies "GET_LO_STATUS" gives one per poll ("0" lock, "-1"
                   unlock; None fails the poll with the invalid-command byte);
                   once used up, `lo_state`
    lo_polls       how many "GET_LO_STATUS" came
"""

from sim.lumo import status_byte, text_reply
from sim.tcp_instrument import INVALID
from sim.vornet import VornetSim


class EditionSim(VornetSim):
    AREAS = VornetSim.AREAS + ("_firmware_handlers",)

    def __init__(self, **kw):
        self.beams = []
        self.lo_freq = None
        self.ext_tr = False
        super().__init__(**kw)

    def _int_reply(self, command):
        return status_byte(self.status.get(command, 0))

    def _firmware_handlers(self):
        return {
            "SETBEAM": self._setbeam,
            "PLO_FREQ_CTRL": self._plo,
            "QUERY_TR_Rel_STatus?": lambda line: status_byte(int(self.ext_tr)),
            "Rel_TR": self._rel_tr,
        }

    def _setbeam(self, line):
        self.beams.append(",".join(line.args))
        return self._int_reply("SETBEAM")

    def _plo(self, line):
        self.lo_freq = line.args[0]
        return self._int_reply("PLO_FREQ_CTRL")

    def _rel_tr(self, line):
        answer = self._int_reply("Rel_TR")
        if answer == b"\x00":
            self.ext_tr = line.args[0] == "1"
        return answer


class TrevikSim(EditionSim):
    AREAS = EditionSim.AREAS + ("_panel_handlers",)

    def __init__(self, **kw):
        self.channels = None
        self.pwr_ic = None
        super().__init__(**kw)

    def _panel_handlers(self):
        return {"SWITCH_TR_POLAR_CHS": self._record("channels"), "TEST_PWRIC_ALL": self._record("pwr_ic")}

    def _record(self, name):
        def handle(line):
            setattr(self, name, list(line.args))
            return self._int_reply(line.command)

        return handle


class QemraSim(EditionSim):
    AREAS = EditionSim.AREAS + ("_tile_handlers",)

    def __init__(self, **kw):
        self.slot_modes = {1: 1, 2: 1, 3: 2, 4: 0}
        self.init_failed = 0
        self.disabled = {}
        self.amp = None
        self.user_att = {}
        self.ref_config = 0
        self.lo_script = []
        self.lo_state = "0"
        self.lo_polls = 0
        super().__init__(**kw)

    def _tile_handlers(self):
        return {
            "QUERY_TDD": self._query_tdd,
            "INIT": lambda line: status_byte(self.init_failed),
            "DISable_SLOT": self._disable,
            "AMP_IC_CTRL": self._amp,
            "TX_USER_ATT": self._user_att,
            "RX_USER_ATT": self._user_att,
            "GET_REF_CONFIG": lambda line: text_reply(str(self.ref_config)),
            "SET_REF_CONFIG": self._set_ref,
            "GET_LO_STATUS": self._lo_status,
        }

    @staticmethod
    def slots_of(mask):
        return [k + 1 for k in range(4) if int(mask) >> k & 1]

    def _query_tdd(self, line):
        if self.mode_text is not None:
            return text_reply(self.mode_text)
        return text_reply(",".join(str(self.slot_modes[s]) for s in self.slots_of(line.args[0])))

    def _tdd(self, line):
        answer = super()._tdd(line)
        if answer == b"\x00" and len(line.args) == 3:
            for s in self.slots_of(line.args[2]):
                self.slot_modes[s] = int(line.args[0])
        return answer

    def _disable(self, line):
        off, op, mask = line.args
        answer = self._int_reply("DISable_SLOT")
        if answer == b"\x00":
            for s in self.slots_of(mask):
                self.disabled[(int(op), s)] = off == "True"
        return answer

    def _amp(self, line):
        self.amp = list(line.args)
        return self._int_reply("AMP_IC_CTRL")

    def _user_att(self, line):
        # The RX argument holds a blank: the raw line keeps it whole.
        self.user_att[line.command] = line.raw[len(line.command) + 1:]
        return self._int_reply(line.command)

    def _set_ref(self, line):
        answer = self._int_reply("SET_REF_CONFIG")
        if answer == b"\x00":
            self.ref_config = int(line.args[0])
        return answer

    def _lo_status(self, line):
        self.lo_polls += 1
        reply = self.lo_script.pop(0) if self.lo_script else self.lo_state
        return INVALID if reply is None else text_reply(reply)


def make_edition(sim, cls, sn="SN1", timeout=2):
    """A VornetQemra or VornetTrevik (`cls`) connected to `sim`."""
    import orvanta.vyxdev.device as dev
    from sim.tcp_instrument import connect

    dev_type = {"VornetQemra": dev.VYXDevType.DEV_VORNET_QEMRA, "VornetTrevik": dev.VYXDevType.DEV_VORNET_TREVIK}
    return cls(sn, sim.host, dev_type[cls.__name__].value, connect(sim, timeout=timeout))


# ---- run as a program ----------------------------------------------------------
# The tile for benchmarks, as sim.vornet serves the cell:
#     PYTHONPATH=tests python3 -m sim.vornet_editions HOST [CPU]

if __name__ == "__main__":
    import sys as _sys

    from sim.vornet import _serve_as_program

    _serve_as_program(_sys.argv, QemraSim)
