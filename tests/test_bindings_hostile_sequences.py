"""Every bound operation and property that takes a sequence, given a list
that holds itself, a list 100,000 deep and a list that an item's own
conversion empties while it is read: directly each raises a Python exception
(or answers a failed result), through the service (`svc.<op>(sn, ...)`) each
answers a failed result, and none ends the interpreter. The emptied list only
has to be survived here; what it reads as is held where its operation is
tested (the layout lists, the calibration store's boards, the kit store's
device types).

Each operation runs in a child interpreter, so that an abort or a crash fails
its row instead of ending the test run. The table is checked against the
committed stubs: a parameter that they declare a sequence (annotated as one,
or with a list or tuple for its default) must have its row."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
STUBS = HERE.parent / "stubs"

# ---- the hostile values -------------------------------------------------------------------


def circular():
    items = [1]
    items.append(items)
    return items


def deep():
    items = [1]
    for _ in range(100_000):
        items = [items]
    return items


def emptying():
    from sim.emptying import emptied_while_read

    return emptied_while_read(2, 3)


HOSTILE = {"circular": circular, "deep": deep, "emptying": emptying}

# ---- what each row runs on ----------------------------------------------------------------


class Rigs:
    """The objects the rows call, each made on first use in the child."""

    def __init__(self, root):
        self.root = root
        self.made = {}
        self.sims = []

    def get(self, name):
        if name not in self.made:
            self.made[name] = getattr(self, "_" + name)()
        return self.made[name]

    def close(self):
        for sim in self.sims:
            sim.close()

    def _sim(self, cls, **kw):
        sim = cls(**kw)
        self.sims.append(sim)
        return sim

    def _service(self):
        from orvanta.OrvantaService import OrvantaService

        return OrvantaService(working_root=self.root)

    def _served(self, sim, dev_type, sn):
        svc = self.get("service")
        ret = svc.initDev(sn, sim.host, dev_type.value, False)
        assert ret.RetCode.name == "OK", ret.RetMsg
        return svc, sn

    def _tile(self):
        from orvanta.vyxdev.DevVornet import VornetQemra
        from sim.vornet_editions import QemraSim, make_edition

        return make_edition(self._sim(QemraSim), VornetQemra)

    def _tile_svc(self):
        import orvanta.vyxdev.device as dev
        from sim.vornet_editions import QemraSim

        return self._served(self._sim(QemraSim), dev.VYXDevType.DEV_VORNET_QEMRA, "TILE")

    def _cell(self):
        from sim.vornet import VornetSim, make_vornet

        d = make_vornet(self._sim(VornetSim))
        assert d._instanceInit(False).RetCode.name == "OK"  # its tables loaded, as a script has them
        return d

    def _cell_svc(self):
        import orvanta.vyxdev.device as dev
        from sim.vornet import VornetSim

        return self._served(self._sim(VornetSim), dev.VYXDevType.DEV_VORNET_PLON, "CELL")

    def _pellin(self):
        import orvanta.vyxdev.device as dev
        from orvanta.vyxdev.DevPellin import Pellin
        from sim.lumo import LumoSim, make_lumo

        return make_lumo(self._sim(LumoSim), cls=Pellin, dev_type=dev.VYXDevType.DEV_PELLIN.value)

    def _ris(self):
        import orvanta.vyxdev.device as dev
        from orvanta.vyxdev.risdevice import RISController
        from sim.ris import RisSim
        from sim.tcp_instrument import connect

        sim = self._sim(RisSim)
        return RISController("RIS", sim.host, dev.VYXDevType.DEV_RIS_CONTROLLER.value, connect(sim, timeout=5))

    def _ris_svc(self):
        import orvanta.vyxdev.device as dev
        from sim.ris import RisSim

        return self._served(self._sim(RisSim), dev.VYXDevType.DEV_RIS_CONTROLLER, "RIS")

    def _vesk(self):
        from orvanta.vyxdev.DevVesk import Vesk

        return Vesk("VESK", "", 23, None)  # no connection: every send fails before the bridge

    def _calibration(self):
        from orvanta.vyxdev.VYXTableManager import CalibrationTableManager

        return CalibrationTableManager("S1", 28, lambda: (1, 1, 4))

    def _kit_class(self):
        from orvanta.vyxdev.VYXTableManager import AAKitTableManager

        return lambda **kw: AAKitTableManager(8, 4, path=self.root + "/", **kw)

    def _kits(self):
        return self.get("kit_class")()

    def _scanner(self):
        from orvanta.VYXCommService import _ComPortScanner

        return _ComPortScanner()

    def _web_conn(self):
        from orvanta.VYXCommService import _webConn

        return _webConn.__new__(_webConn)

    def _ptngen(self):
        import orvanta.ptngen

        return orvanta.ptngen

    def _utils(self):
        import orvanta.VYXUtils

        return orvanta.VYXUtils


def _modes():
    from orvanta.VYXPublic import POLARIZATION, CellRFMode, RFMode

    return CellRFMode.TX, POLARIZATION.HORIZON, RFMode.TX


# ---- the table ------------------------------------------------------------------------------
# name (as the stubs have it: module, class, operation, ":parameter" unless a
# property): (rig, direct call (object, value), service rig and call
# (service, sn, value), or None where no service route reaches it).

TX, H, RF_TX = None, None, None  # filled in the child, where the package is imported


def _tile_rows():
    ops = {
        "_initBF:slots": lambda d, v: d._initBF(v),
        "getRFMode:slots": lambda d, v: d.getRFMode(v),
        "setRFMode:slots": lambda d, v: d.setRFMode(TX, v),
        "disableSlot:slots": lambda d, v: d.disableSlot(True, TX, H, v),
        "setBeamAngle:slots": lambda d, v: d.setBeamAngle(1, 2, 3, TX, H, v),
        "setFlexibleBeam:beam_range": lambda d, v: d.setFlexibleBeam(1, 2, 3, TX, H, v),
        "setAmpAttenuation:slots": lambda d, v: d.setAmpAttenuation(TX, H, 1, 1, v),
        "setUdAttenuation:slots": lambda d, v: d.setUdAttenuation(TX, H, [1, 1], v),
        "getCaliTable:slots": lambda d, v: d.getCaliTable(v),
    }
    return _device_rows("tile", "vyxdev.DevVornet.VornetQemra.", ops)


def _forwarded(call):
    """The direct call made on the service, the serial number in front."""

    class Forward:
        def __init__(self, svc, sn):
            self.svc, self.sn = svc, sn

        def __getattr__(self, name):
            return lambda *a, **kw: getattr(self.svc, name)(self.sn, *a, **kw)

    return lambda svc, sn, v: call(Forward(svc, sn), v)


def _device_rows(rig, where, ops):
    """Rows of a device's operations: on the rig, and through the service on its served twin."""
    return {where + name: (rig, call, (rig + "_svc", _forwarded(call))) for name, call in ops.items()}


# Operations that move their items without reading them (a pattern's cells may
# be anything): a value nested inside comes back as it went in.
CARRIED = {"ptngen.rotate_pattern_90:pattern"}

# A kit's fields, each of the sequence ones in turn replaced by the hostile value.
_KIT = {"spacing": [5.0, 5.0], "steeringH": [-45, 45], "steeringV": [-45, 45], "offsetTx": None, "offsetRx": None}


def _set(name):
    return lambda d, v: setattr(d, name, v)


ROWS = {
    **_tile_rows(),
    # Attributes the Lumo and the tile bind, and the device base's version check, on a tile.
    "vyxdev.DevLumo.Lumo._chain_ic_map": ("tile", _set("_chain_ic_map"), None),
    "vyxdev.DevLumo.Lumo._ic_order": ("tile", _set("_ic_order"), None),
    **{f"vyxdev.DevLumo.Lumo.{name}": ("tile", _set(name), None) for name in ("_TC_config_defalut", "_TC_config")},
    **{f"vyxdev.DevVornet.VornetQemra.{name}": ("tile", _set(name), None)
       for name in ("_VornetQemra__init_list", "_rf_mode_list", "_supported_freq")},
    **_device_rows("tile", "vyxdev.device.Device.", {"checkHWVersion:min_list": lambda d, v: d.checkHWVersion(v)}),
    **_device_rows("cell", "vyxdev.DevLumo.Lumo.", {
        "_setChainConfig:config_list": lambda d, v: d._setChainConfig(RF_TX, 0, 0, v),
        "setRFMode:slots": lambda d, v: d.setRFMode(RF_TX, v),
        "setIcChannelGain:ch_gain": lambda d, v: d.setIcChannelGain(1, v),
        "setChannelGainPhase:gain_db": lambda d, v: d.setChannelGainPhase(1, v, 0),
        "setChannelGainPhase:phase_deg": lambda d, v: d.setChannelGainPhase(1, 0, v),
        **{f"setAAKitInfo:{name}": (lambda name: lambda d, v: d.setAAKitInfo("K1", **{**_KIT, name: v}))(name)
           for name in _KIT},
    }),
    **_device_rows("ris", "vyxdev.risdevice.RISController.", {
        "setRISPattern:module_pattern": lambda d, v: d.setRISPattern(v),
        "getRISPattern:module": lambda d, v: d.getRISPattern(v),
        "getMemoryPatterns:indexs": lambda d, v: d.getMemoryPatterns(v),
        "_RISController__sendCMDBytes:payload": lambda d, v: d._RISController__sendCMDBytes("SET_PATTERN_DIRECT", v),
    }),
    # A model the service brings up only with its calibration table: on the device alone.
    "vyxdev.DevPellin.Pellin.setTCConfig:config": ("pellin", lambda d, v: d.setTCConfig(v), None),
    # A USB instrument: the service reaches it only through the bridge.
    "vyxdev.DevVesk.Vesk._Vesk__genCMD:payload": ("vesk", lambda d, v: d._Vesk__genCMD(1, v), None),
    "vyxdev.DevVesk.Vesk._Vesk__sendCMDBytes:payload": ("vesk", lambda d, v: d._Vesk__sendCMDBytes(1, v), None),
    # Objects of their own, which the service does not forward to.
    "vyxdev.VYXTableManager.CalibrationTableManager._getBoardsOffset:boards": (
        "calibration", lambda s, v: s._getBoardsOffset(v), None),
    "vyxdev.VYXTableManager.AAKitTableManager.__init__:support_dev": (
        "kit_class", lambda make, v: make(support_dev=v), None),
    **{
        f"vyxdev.VYXTableManager.AAKitTableManager.setAAKitInfo:{name}": (
            "kits", (lambda name: lambda s, v: s.setAAKitInfo("K1", **{**_KIT, name: v}))(name), None)
        for name in _KIT
    },
    "ptngen.rotate_pattern_90:pattern": ("ptngen", lambda m, v: m.rotate_pattern_90(v), None),
    "ptngen.main:argv": ("ptngen", lambda m, v: m.main(v), None),
    "VYXCommService._ComPortScanner._set_port_lister:ports": ("scanner", lambda s, v: s._set_port_lister(v), None),
    "VYXCommService._webConn.__setstate__:arg": ("web_conn", lambda c, v: c.__setstate__(("SN1", "id", v)), None),
    "VYXUtils._decimal_sum:terms": ("utils", lambda u, v: u._decimal_sum(v), None),
    "OrvantaService.OrvantaService._parseScanedResult:dev_list": (
        "service", lambda s, v: s._parseScanedResult(v), None),
    "OrvantaService.OrvantaService.scanDevices:keepDevs": ("service", lambda s, v: s.scanDevices(0, None, v), None),
}


# ---- the child ------------------------------------------------------------------------------


def _outcome(result):
    """'raised <type>', 'failed <code>' (a RetType not OK), or 'returned'."""
    code = getattr(result, "RetCode", None)
    if code is not None and code.name != "OK":
        return "failed " + code.name
    return "returned"


def run_row(name, root):
    """In the child: every hostile value through the row's routes, one JSON
    line per case, each announced before it runs."""
    global TX, H, RF_TX
    TX, H, RF_TX = _modes()
    rig, direct, service = ROWS[name]
    rigs = Rigs(root)
    try:
        for kind, make in HOSTILE.items():
            routes = [("direct", lambda v: direct(rigs.get(rig), v))]
            if service:
                routes.append(("service", lambda v: service[1](*rigs.get(service[0]), v)))
            for route, call in routes:
                print(json.dumps({"start": [kind, route]}), flush=True)
                try:
                    outcome = _outcome(call(make()))
                except BaseException as e:  # SystemExit of the command line included
                    outcome = "raised " + type(e).__name__
                print(json.dumps({"case": [kind, route], "outcome": outcome}), flush=True)
    finally:
        rigs.close()


def _child(name, tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE), env.get("PYTHONPATH", "")])
    code = ("import sys, test_bindings_hostile_sequences as t; "
            "t.run_row(sys.argv[1], sys.argv[2])")
    proc = subprocess.run([sys.executable, "-c", code, name, str(tmp_path)], env=env, capture_output=True,
                          text=True, timeout=300)
    lines = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    started = [line["start"] for line in lines if "start" in line]
    assert proc.returncode == 0, (f"the child ended with {proc.returncode} in case {started[-1] if started else None}:\n"
                                  + proc.stderr[-3000:])
    return {tuple(line["case"]): line["outcome"] for line in lines if "case" in line}


@pytest.mark.parametrize("name", sorted(ROWS))
def test_hostile_sequences_are_refused_without_ending_the_interpreter(name, tmp_path):
    outcomes = _child(name, tmp_path)
    routes = ["direct"] + (["service"] if ROWS[name][2] else [])
    assert set(outcomes) == {(kind, route) for kind in HOSTILE for route in routes}
    for (kind, route), outcome in outcomes.items():
        if kind == "emptying" or (kind == "deep" and name in CARRIED):
            continue  # survived is what is asked here
        if route == "direct":
            assert outcome.startswith(("raised ", "failed ")), (kind, route, outcome)
        else:
            # The service answers a raised error as its failed result.
            assert outcome.startswith("failed "), (kind, route, outcome)


# ---- the table is complete ----------------------------------------------------------------

_SEQUENCE = re.compile(r"\b(Sequence|list|tuple|Iterable|set)\b")


def _top_level(text):
    """The comma-separated parts of a parameter list, brackets and quotes kept whole."""
    parts, depth, current, quote = [], 0, "", None
    for ch in text:
        if quote:
            quote = None if ch == quote else quote
        elif ch in "'\"":
            quote = ch
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += ch
    return parts + ([current.strip()] if current.strip() else [])


def sequence_parameters():
    """The names (as ROWS has them) of every parameter the stubs declare a
    sequence: annotated Sequence, list, tuple, Iterable or set, or with a list
    or tuple for its default; a property setter's by the property's name."""
    found = set()
    for stub in sorted(STUBS.rglob("*.pyi")):
        module = ".".join(stub.relative_to(STUBS).with_suffix("").parts[1:])
        owner, setter = None, False
        for line in stub.read_text().splitlines():
            if m := re.match(r"class (\w+)", line):
                owner = m.group(1)
            elif line.strip().endswith(".setter"):
                setter = True
            elif m := re.match(r"(\s*)def (\w+)\((.*)\)\s*->", line):
                where = f"{module}.{owner}." if m.group(1) else f"{module}."
                for p in _top_level(m.group(3)):
                    if p in ("self", "cls", "/", "*") or p.startswith("*"):
                        continue
                    name, _, rest = p.partition(":")
                    annotation, _, default = rest.partition("=")
                    if _SEQUENCE.search(annotation) or default.strip().startswith(("[", "(")):
                        found.add(where + m.group(2) + ("" if setter else ":" + name.strip()))
                setter = False
            elif re.match(r"\S", line):
                owner = None
    return found


def test_every_sequence_parameter_of_the_stubs_has_a_row():
    declared = sequence_parameters()
    assert "vyxdev.DevVornet.VornetQemra.setRFMode:slots" in declared  # the reader finds what it should
    assert declared - set(ROWS) == set()
