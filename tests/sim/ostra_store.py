"""The Ostra's beam side, as an area of the Ostra simulator (sim.ostra.OstraSim
lists it): the fast-beam store as a table of beams, and the beams, converter
attenuations, IC settings and detected powers of its four paths.

The store, beyond the raw lines the fast-beam area keeps (`staged`, `applied`):
    store           {"phase": [entry or None] * 512,
                     "gain": {1: [entry or None] * 64, 2: [...]}}: the beams the
                    lines since the last erase wrote; an entry is the beam's three
                    integers (Hz, theta, phi, or disable flag, common step,
                    element step); the gain tables by the line's mode field
                    (1 TX, 2 RX)
    applied_store   the same, as "BEAM_PATTERN_APPLY_BFIC" last applied it
    slot            the slot every store line must carry (0)
With `checked_store` (off for the bare controller tests, whose lines carry
only a pair of fields) each store line is checked before it is taken: nine
(phase) or ten (gain) integers, the slot, the mode field 1 or 2, the pair
index within its table and the batch mark its position asks for (START on
pair 0, END on the last pair, OTHER between); a line that fails is refused
with the invalid-command byte and changes nothing. Lines and erases are
refused while the store is not enabled (the fast-beam area checks that).

The paths (0 TX_A, 1 TX_B, 2 RX_A, 3 RX_B; the converter steps are the
path area's, in sim.ostra):
    beams        {path: {"common", "element", "theta", "phi", "offset"}} from
                 "SETBEAM", read in the field order of `fw_version` (codes
                 first from 1.0.0.3 on, else the path first)
    bfic         {(path, ic text): (fields after the IC id)} from "SET_BFIC_CONFIG"
    ele_power    {path: reply text} answered to "GET_ANT_ELE_EIRP path"
    ic_power     {path: reply text} answered to "GET_BFIC_PDET path"
                 (unset paths answer status 0 and 64, or 16, values of 0 dBm)
"""

from sim.tcp_instrument import INVALID

OK = "OK"
FBS_BEAMS = 512
TDBS_BEAMS = 64
OTHER, START, END = 0, 1, 2


def _version(text):
    parts = []
    for p in str(text).replace("v", "").split("."):
        parts.append(int(p) if p.isdigit() else 0)
    return parts


def _ints(args):
    try:
        return [int(a) for a in args]
    except ValueError:
        return None


def _mark(k, pairs):
    if k == 0:
        return START
    return END if k == pairs - 1 else OTHER


class OstraStoreArea:
    def __init__(self, checked_store=False, **kw):
        self.checked_store = checked_store
        self.slot = 0
        self.store = self._empty_store()
        self.applied_store = self._empty_store()
        self.beams = {}
        self.bfic = {}
        self.ele_power = {}
        self.ic_power = {}
        super().__init__(**kw)

    @staticmethod
    def _empty_store():
        return {"phase": [None] * FBS_BEAMS, "gain": {1: [None] * TDBS_BEAMS, 2: [None] * TDBS_BEAMS}}

    # ---- areas ------------------------------------------------------------------

    def _store_handlers(self):
        return {
            "BEAM_PATTERN_ERASE": self._erase_store,
            "BEAM_PATTERN_STORE_FBS_BEAM": self._phase_line,
            "BEAM_PATTERN_STORE_TDBS_BEAM": self._gain_line,
            "BEAM_PATTERN_APPLY_BFIC": self._apply_store,
        }

    def _beam_handlers(self):
        return {
            "SETBEAM": self._set_beam,
            "SET_BFIC_CONFIG": self._set_bfic,
            "GET_ANT_ELE_EIRP": self._power("ele_power", 64),
            "GET_BFIC_PDET": self._power("ic_power", 16),
        }

    # ---- the store --------------------------------------------------------------

    def _erase_store(self, line):
        reply = self._erase(line)
        if reply == OK:
            self.store = self._empty_store()
        return reply

    def _apply_store(self, line):
        reply = self._apply(line)
        self.applied_store = {"phase": list(self.store["phase"]),
                              "gain": {m: list(t) for m, t in self.store["gain"].items()}}
        return reply

    def _phase_line(self, line):
        if not self.store_enabled:
            return INVALID
        if self.checked_store:
            f = _ints(line.args)
            pairs = FBS_BEAMS // 2
            if (f is None or len(f) != 9 or f[0] != self.slot or not 0 <= f[1] < pairs
                    or f[2] != _mark(f[1], pairs)):
                return INVALID
            k = f[1]
            self.store["phase"][2 * k] = tuple(f[3:6])
            self.store["phase"][2 * k + 1] = tuple(f[6:9])
        return self._beam_line("FBS")(line)

    def _gain_line(self, line):
        if not self.store_enabled:
            return INVALID
        if self.checked_store:
            f = _ints(line.args)
            pairs = TDBS_BEAMS // 2
            if (f is None or len(f) != 10 or f[0] != self.slot or f[1] not in (1, 2)
                    or not 0 <= f[2] < pairs or f[3] != _mark(f[2], pairs)):
                return INVALID
            table, k = self.store["gain"][f[1]], f[2]
            table[2 * k] = tuple(f[4:7])
            table[2 * k + 1] = tuple(f[7:10])
        return self._beam_line("TDBS")(line)

    # ---- the paths ----------------------------------------------------------------

    def _set_beam(self, line):
        f = _ints(line.args)
        if f is None or len(f) != 6:
            return INVALID
        if _version(self.fw_version) >= [1, 0, 0, 3]:
            common, element, theta, phi, path, offset = f
        else:
            path, common, element, theta, phi, offset = f
        if path not in range(4):
            return INVALID
        self.beams[path] = {"common": common, "element": element, "theta": theta, "phi": phi, "offset": offset}
        return OK

    def _set_bfic(self, line):
        f = _ints(line.args)
        if f is None or len(f) < 3 or f[0] not in range(4):
            return INVALID
        self.bfic[(f[0], line.args[1])] = tuple(f[2:])
        return OK

    def _power(self, attr, count):
        def answer(line):
            f = _ints(line.args)
            if f is None or len(f) != 1 or f[0] not in range(4):
                return INVALID
            return getattr(self, attr).get(f[0], "0," + ",".join(["0"] * count))

        return answer
