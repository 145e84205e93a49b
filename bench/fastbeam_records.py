"""The fast-beam table in memory: building the Ostra keeper's 640 records
and importing a full configuration map into it, through the binding, against
a plain Python keeper written for speed with the same checks, in one run.

The plain keeper is what a user would write who wants it fast: records are
plain classes with slots (not data classes that check every field in
__setattr__), kept in lists indexed by id; each set call takes its fields
as named parameters, checks the id and the values of the update once,
together, then assigns them to the record, and answers one small result
object (a code, a message, a payload); no get call, no second result, no
keyword unpacking into a record method on the way.

One block builds a keeper (512 phase beams, 64 gain beams for each of TX and
RX, every record made) and imports one configuration map of the form the
Ostra takes ({"phase": {id: {"rf_mhz", "theta", "phi"} or {"rf_mhz", "az",
"el"}}, "tx_gain": {id: {"enable", "com", "ele"}}, "rx_gain": {...}}): every
beam of it, one set call per beam, walked by the same loop on both sides.
The keeper has no operation that takes a whole configuration: the Ostra's
import reads each entry and hands it to setFBSBeamPattern or
setTDBSBeamPattern, which the loop does as it does; deserializeFBS,
deserializeTDBS and from_dict take one record's own map (config_id, freq,
angle records or serialize()'s keys), not an entry of this map. A timed
block is therefore: one keeper made (640 records, its two info lines), then
640 set calls with the loop around them (the entry read, the id parsed, an
angle record made per phase beam, the result dropped), and the keeper
dropped with its records as the block returns; the configuration is made
once, before timing. Nothing is sent to an instrument. Both sides end
with the same tables, which are compared before timing, and both refuse
the same bad values. The figure is the median ratio of interleaved block
pairs, wall and CPU time.
Goal: <= 0.6x wall time. Run with the built package on PYTHONPATH:
    PYTHONPATH=build/dev/pkg python3 bench/fastbeam_records.py
"""

import enum
import logging
import random
import sys
from collections import namedtuple

from timing import compare, finish, need_package, report

PAIRS = 21
GOAL = 0.6

# ---- the reference: the records and the keeper in plain Python --------------------------

F_MIN, F_MAX, T_MAX, P_MAX, AZ_MAX, EL_MAX = 26000000, 29000000, 60, 360, 60, 30
COM, ELE = (0, 5), (0, 5)
PyThetaPhi = namedtuple("PyThetaPhi", "theta phi")
PyAzEl = namedtuple("PyAzEl", "azimuth elevation")


class PyMode(enum.Enum):
    THETA_PHI = "theta_phi_deg"
    AZ_EL = "az_el_deg"


# Angle records are tuples: every new record can share one default. The
# modes are read once, not through the enumeration class on every update.
BORESIGHT = PyThetaPhi(0, 0)
THETA_PHI, AZ_EL = PyMode.THETA_PHI, PyMode.AZ_EL


class PyFBS:
    __slots__ = ("config_id", "mode", "freq", "theta_phi_deg", "az_el_deg")

    def __init__(self, config_id):
        self.config_id = config_id
        self.mode = THETA_PHI
        self.freq = 28000000.0
        self.theta_phi_deg = BORESIGHT
        self.az_el_deg = None


class PyTDBS:
    __slots__ = ("config_id", "com_gain_db", "enable", "ele_gain_db")

    def __init__(self, config_id):
        self.config_id = config_id
        self.com_gain_db = 0.0
        self.enable = False
        self.ele_gain_db = 0


class PyRet:
    __slots__ = ("RetCode", "RetMsg", "RetData")

    def __init__(self, RetCode=0, RetMsg=None, RetData=None):
        self.RetCode = RetCode
        self.RetMsg = RetMsg
        self.RetData = RetData


MAX_FBS, MAX_TDBS = 512, 64


class PyKeeper:
    def __init__(self, modes):
        self._logger = logging.getLogger("bench.fastbeam")
        self._fbs = [PyFBS(i) for i in range(MAX_FBS)]
        self._logger.info("Initialized FBS beam table with %s", "PyFBS")
        self._tdbs = {m: [PyTDBS(i) for i in range(MAX_TDBS)] for m in modes}
        self._logger.info("Initialized TDBS beam table with %s", "PyTDBS")

    def getFBSBeamPattern(self, fbs_id):
        if not 0 <= fbs_id < MAX_FBS:
            return PyRet(1, f"Invalid FBS beam id: {fbs_id}")
        return PyRet(RetData=self._fbs[fbs_id])

    def setFBSBeamPattern(self, fbs_id, freq, theta_phi_deg=None, az_el_deg=None):
        if not 0 <= fbs_id < MAX_FBS:
            return PyRet(1, f"Invalid FBS beam id: {fbs_id}")
        freq = float(freq)
        if not F_MIN <= freq <= F_MAX:
            return PyRet(1, f"Frequency must be {F_MIN}-{F_MAX} kHz, got {freq}")
        if theta_phi_deg is not None:
            theta, phi = theta_phi_deg
            if not 0 <= theta <= T_MAX:
                return PyRet(1, f"Theta must be 0 to {T_MAX}, got {theta}")
            if not 0 <= phi <= P_MAX:
                return PyRet(1, f"Phi must be 0 to {P_MAX}, got {phi}")
        if az_el_deg is not None:
            az, el = az_el_deg
            if not -AZ_MAX <= az <= AZ_MAX:
                return PyRet(1, f"Azimuth must be -{AZ_MAX} to {AZ_MAX}, got {az}")
            if not -EL_MAX <= el <= EL_MAX:
                return PyRet(1, f"Elevation must be -{EL_MAX} to {EL_MAX}, got {el}")
        r = self._fbs[fbs_id]
        r.freq = freq
        r.theta_phi_deg = theta_phi_deg
        if theta_phi_deg is not None:
            r.az_el_deg = None
            r.mode = THETA_PHI
        else:
            r.az_el_deg = az_el_deg
            if az_el_deg is not None:
                r.mode = AZ_EL
        return PyRet()

    def getTDBSBeamPattern(self, mode, tdbs_id):
        if not 0 <= tdbs_id < MAX_TDBS:
            return PyRet(2, f"Invalid TDBS beam id: {tdbs_id}")
        return PyRet(RetData=self._table(mode)[tdbs_id])

    def _table(self, mode):
        table = self._tdbs.get(mode)
        if table is None:
            table = self._tdbs[mode] = [PyTDBS(i) for i in range(MAX_TDBS)]
        return table

    def setTDBSBeamPattern(self, mode, tdbs_id, enable=None, com_gain_db=None, ele_gain_db=None):
        if not 0 <= tdbs_id < MAX_TDBS:
            return PyRet(2, f"Invalid TDBS beam id: {tdbs_id}")
        if enable is not None and enable is not True and enable is not False:
            raise TypeError(f"enable must be a bool or None, not {type(enable).__name__}")
        if com_gain_db is not None:
            com_gain_db = float(com_gain_db)
            if not COM[0] <= com_gain_db <= COM[1]:
                return PyRet(2, f"Com gain must be {COM[0]}-{COM[1]}, got {com_gain_db}")
        if ele_gain_db is not None:
            ele_gain_db = int(ele_gain_db)
            if not ELE[0] <= ele_gain_db <= ELE[1]:
                return PyRet(2, f"Element gain must be {ELE[0]}-{ELE[1]}, got {ele_gain_db}")
        table = self._tdbs.get(mode)
        if table is None:
            table = self._table(mode)
        r = table[tdbs_id]
        if enable is not None:
            r.enable = enable
        if com_gain_db is not None:
            r.com_gain_db = com_gain_db
        if ele_gain_db is not None:
            r.ele_gain_db = ele_gain_db
        return PyRet()


# ---- the workload --------------------------------------------------------------------

def configuration(rng):
    phase = {}
    for i in range(512):
        if i % 3:
            phase[str(i)] = {"rf_mhz": rng.uniform(26000, 29000), "theta": rng.uniform(0, 60), "phi": rng.uniform(0, 360)}
        else:
            phase[str(i)] = {"rf_mhz": rng.uniform(26000, 29000), "az": rng.uniform(-60, 60), "el": rng.uniform(-30, 30)}

    def gains():
        return {str(i): {"enable": bool(i % 2), "com": rng.randint(0, 5), "ele": rng.randint(0, 5)} for i in range(64)}

    return {"phase": phase, "tx_gain": gains(), "rx_gain": gains()}


def load(keeper, config, theta_phi, az_el, tx, rx):
    """The import loop, the same on both sides."""
    for key, beam in config["phase"].items():
        if "theta" in beam:
            keeper.setFBSBeamPattern(int(key), freq=beam["rf_mhz"] * 1000, theta_phi_deg=theta_phi(beam["theta"], beam["phi"]))
        else:
            keeper.setFBSBeamPattern(int(key), freq=beam["rf_mhz"] * 1000, az_el_deg=az_el(beam["az"], beam["el"]))
    for mode, part in ((tx, "tx_gain"), (rx, "rx_gain")):
        for key, beam in config[part].items():
            keeper.setTDBSBeamPattern(mode, int(key), enable=beam["enable"], com_gain_db=beam["com"], ele_gain_db=beam["ele"])


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    from orvanta.VYXPublic import AzElAngle, RetCode, RFMode, ThetaPhiAngle
    from orvanta.vyxdev.BeamTableKeeper import OstraBeamTableKeeper

    config = configuration(random.Random(11))
    beams = len(config["phase"]) + len(config["tx_gain"]) + len(config["rx_gain"])

    def ours():
        k = OstraBeamTableKeeper()
        load(k, config, ThetaPhiAngle, AzElAngle, RFMode.TX, RFMode.RX)
        return k

    def reference():
        k = PyKeeper(["tx", "rx"])
        load(k, config, PyThetaPhi, PyAzEl, "tx", "rx")
        return k

    a, b = ours(), reference()
    for i in range(512):
        x, y = a.getFBSBeamPattern(i).RetData, b.getFBSBeamPattern(i).RetData
        if (x.freq, tuple(x.theta_phi_deg or ()), tuple(x.az_el_deg or ()), x.mode.value) != (
                y.freq, tuple(y.theta_phi_deg or ()), tuple(y.az_el_deg or ()), y.mode.value):
            raise RuntimeError(f"phase beam {i} differs")
    for mode, ref_mode in ((RFMode.TX, "tx"), (RFMode.RX, "rx")):
        for i in range(64):
            x, y = a.getTDBSBeamPattern(mode, i).RetData, b.getTDBSBeamPattern(ref_mode, i).RetData
            if (x.enable, x.com_gain_db, x.ele_gain_db) != (y.enable, y.com_gain_db, y.ele_gain_db):
                raise RuntimeError(f"gain beam {mode.name} {i} differs")
    # Both keepers refuse the same bad values.
    bad = [(lambda k, tp, ae: k.setFBSBeamPattern(1, freq=1.0)),
           (lambda k, tp, ae: k.setFBSBeamPattern(1, freq=28e6, theta_phi_deg=tp(61, 0))),
           (lambda k, tp, ae: k.setFBSBeamPattern(1, freq=28e6, az_el_deg=ae(0, 31))),
           (lambda k, tp, ae: k.setFBSBeamPattern(512, freq=28e6))]
    bad_gains = [{"com_gain_db": 6}, {"ele_gain_db": -1}]
    for i, case in enumerate(bad):
        if case(a, ThetaPhiAngle, AzElAngle).RetCode is RetCode.OK or not case(b, PyThetaPhi, PyAzEl).RetCode:
            raise RuntimeError(f"refused phase-beam value {i} was taken")
    for fields in bad_gains:
        if a.setTDBSBeamPattern(RFMode.TX, 1, **fields).RetCode is RetCode.OK or not b.setTDBSBeamPattern(
                "tx", 1, **fields).RetCode:
            raise RuntimeError(f"refused gain-beam value {fields} was taken")
    for k, mode in ((a, RFMode.TX), (b, "tx")):
        try:
            k.setTDBSBeamPattern(mode, 1, enable=1)
        except TypeError:
            continue
        raise RuntimeError(f"{type(k).__name__} took a gain beam's enable that is not a bool")

    result = compare(ours, reference, beams, pairs=PAIRS)
    met = report("fastbeam_records: build the keeper and import a configuration", result,
                 "OstraBeamTableKeeper", "a plain Python keeper written for speed", {"wall": GOAL})
    return finish("fastbeam_records", [(f"build and import <= {GOAL}x wall", met)])


if __name__ == "__main__":
    sys.exit(main())
