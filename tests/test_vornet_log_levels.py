"""The Vornet at INFO and at DEBUG. Every level makes each line one way: a
run of steering, switch and common-gain calls sends the same lines, gives the
same results, leaves the same mirrors and writes the same records at INFO and
above at both levels; DEBUG only adds records, and the record of each chain
line carries the line that went out. Each run is a fresh device on a fresh
simulator."""

import copy
import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, POLARIZATION, RetCode
from orvanta.vyxdev.DevLumo import _ICMode
from orvanta.vyxdev.DevVornet import Vornet, VornetQemra, VornetTrevik
from sim.vornet import make_vornet

H, V, DUAL = POLARIZATION.HORIZON, POLARIZATION.VERTICAL, POLARIZATION.DUAL
TX, RX = CellRFMode.TX, CellRFMode.RX
SCPI = "[SetChainConfig] SCPI cmd: "


# ---- the devices -----------------------------------------------------------------------------


def plon(fx):
    sim = fx["vornet_sims"]()
    d = make_vornet(sim)
    assert d._instanceInit(False).RetCode is RetCode.OK
    return d, sim


def cell(chains):
    """A cell with `chains` (ICs per chain), brought up."""

    def make(fx):
        sim = fx["vornet_sims"]()
        d = make_vornet(sim, Vornet, dev.VYXDevType.DEV_VORNET)
        d._chain_ic_map = chains
        assert d._instanceInit(False).RetCode is RetCode.OK
        return d, sim

    return make


def firmware(cls):
    def make(fx):
        return fx["edition"](cls)

    return make


# ---- the calls -------------------------------------------------------------------------------


def config(h_gain=(0, 0, 0, 0), v_gain=(0, 0, 0, 0), h_phase=(0, 0, 0, 0), v_phase=(0, 0, 0, 0)):
    """One requested configuration of one IC on one chain."""
    def pol(gain, phase):
        return {"DISABLE": [[[0, 0, 0, 0]]], "PHASE": [[list(phase)]], "GAIN": [[list(gain)]], "COM_STEP": [[0]]}

    return {"HORIZON": pol(h_gain, h_phase), "VERTICAL": pol(v_gain, v_phase)}


def in_mode(mode):
    def call(d, sim):
        d._rf_mode = mode
    return call


def mirror_edit(edit):
    """The TX mirror replaced by edit(copy of it)."""
    def call(d, sim):
        d._dev_config = {**d._dev_config, "TX": edit(copy.deepcopy(d._dev_config["TX"]))}
    return call


def set_field(pol, field, value):
    def edit(tree):
        tree[pol][field] = value
        return tree
    return edit


def dropped(pol, field):
    def edit(tree):
        del tree[pol][field]
        return tree
    return edit


def refusing(command, status):
    def call(d, sim):
        sim.status[command] = status
    return call


def reordered(tree):
    return {pol: dict(reversed(list(t.items()))) for pol, t in reversed(list(tree.items()))}


SWITCHES = [
    lambda d, sim: d.switchChannel(0, True),
    lambda d, sim: d.switchChannel(2, False, H),
    lambda d, sim: d.switchChannel(4, True, DUAL),
    lambda d, sim: d.switchChannel(3, True, V),
    lambda d, sim: d.switchChannel(6, True),  # wraps onto channel 2, with a warning
    lambda d, sim: d.switchChannel(8, True),  # wraps onto 0: refused
    lambda d, sim: d.switchChannel(-1, False),
    in_mode(RX),
    lambda d, sim: d.switchChannel(1, True, DUAL),
    lambda d, sim: d.switchChannel(0, False, H),
    in_mode(CellRFMode.STANDBY),
    lambda d, sim: d.switchChannel(1, True),
]

# Mirrors the line cannot be read from plainly: each is refused or raised as
# the Lumo's planning of the line says, between switches that go out.
MIRRORS = [
    mirror_edit(reordered),
    lambda d, sim: d.switchChannel(2, True, H),
    mirror_edit(set_field("HORIZON", "GAIN", [[[3.7, -2.2, 5, 6]]])),
    lambda d, sim: d.switchChannel(1, True, V),
    mirror_edit(set_field("VERTICAL", "COM_STEP", [["7"]])),
    lambda d, sim: d.switchChannel(2, False, H),
    mirror_edit(set_field("VERTICAL", "COM_STEP", [[True]])),
    mirror_edit(set_field("HORIZON", "PHASE", [[[1, None, 3, 4]]])),
    lambda d, sim: d.switchChannel(0, True),
    mirror_edit(set_field("HORIZON", "PHASE", [[[1, 2, 3, 4]]])),
    mirror_edit(dropped("VERTICAL", "PHASE")),
    lambda d, sim: d.switchChannel(3, True, H),
    mirror_edit(lambda t: {"HORIZON": t["HORIZON"]}),
    lambda d, sim: d.switchChannel(3, False, H),
    mirror_edit(lambda t: {**t, "HORIZON": {**t["HORIZON"], "GAIN": [[]]}}),
    lambda d, sim: d.switchChannel(3, False, H),
    lambda d, sim: setattr(d, "_dev_config", {"RX": d._dev_config["RX"]}),
    lambda d, sim: d.switchChannel(3, False, H),
]

GAINS = [
    lambda d, sim: d.setIcComGain(H, 1, -5.5),
    lambda d, sim: d.setIcComGain(DUAL, 1, -2),
    lambda d, sim: d.setIcComGain(V, 0, -1.0),
    lambda d, sim: d.setIcComGain(DUAL, 0, -5.0),
    lambda d, sim: d.setIcComGain(H, 1, -5.25),  # no whole half decibel
    lambda d, sim: d.setIcComGain(DUAL, 1, -9.0),  # in HORIZON's range only
    lambda d, sim: d.setIcComGain(H, 2, -5.5),
    in_mode(RX),
    lambda d, sim: d.setIcComGain(V, 1, 0.5),
    lambda d, sim: d.setIcComGain(DUAL, 0, 1.5),
    refusing("COM_CH_IC_CTRL", 2),
    lambda d, sim: d.setIcComGain(H, 1, 0.0),
    lambda d, sim: d.switchChannel(0, True),
]

STEERING = [
    lambda d, sim: d.setBeamAngle(-3, 10, 20),
    lambda d, sim: d.setBeamAngle(-4, -15, 135, V),
    lambda d, sim: d.setBeamAngle(0, 0, 0, DUAL, RX),
    lambda d, sim: d._setDeviceControl(_ICMode.TX),
    lambda d, sim: d._setDeviceControl(_ICMode.TX, 0, [config(h_gain=(-5, -4, -3, -2), h_phase=(10, -30, 365.04, 5.625),
                                                             v_phase=(-0.05, 0, 10, -30))]),
    lambda d, sim: d._setDeviceControl(_ICMode.TX, 0, [config(h_gain=(6, 6, 6, 6))]),  # outside the DR
    lambda d, sim: d._setDeviceControl(_ICMode.TX, 2, [config(h_gain=(-5, -4, -3, -2)), config(v_phase=(10, 0, 0, 0))]),
    lambda d, sim: d.setChannelGainPhase(2, -4, 30),
    lambda d, sim: d.setIcChannelGain(1, [-5.0, -4.0, -3.0, -2.0], None, H),
    lambda d, sim: d.switchChannel(2, True, H),
    refusing("CH_MODULE_CTRL ", 3),
    lambda d, sim: d.setBeamAngle(-3, 10, 20),
    lambda d, sim: d.switchChannel(1, False),
]

TILE = [
    lambda d, sim: d.setBeamAngle(1, 2, 3, TX, H),
    lambda d, sim: d.setFlexibleBeam(1, 2, 3, RX, H),
    lambda d, sim: d.setRFMode(TX, [1]),
    lambda d, sim: d.disableSlot(True, TX, H, [1]),
    lambda d, sim: d.setAmpAttenuation(TX, H, 1, 2, [1]),
    lambda d, sim: d.setBeamAngle(1, 2, 3, CellRFMode.STANDBY, DUAL),
    lambda d, sim: d.switchChannel(1, True, H),
    lambda d, sim: d.setIcComGain(H, 1, -5.5),
]

PANEL = [
    lambda d, sim: d.setBeamAngle(1, 2, 3, H),
    lambda d, sim: d.setBeamAngle(1, 2, 3, DUAL),
    lambda d, sim: d.switchChannel(),
    lambda d, sim: d.switchChannel(0, True, V),
    lambda d, sim: d.setIcComGain(H, 1, -5.5),
    refusing("SWITCH_TR_POLAR_CHS", 4),
    lambda d, sim: d.switchChannel(0, True, V),
]


# ---- the runs --------------------------------------------------------------------------------


def outcome(call, d, sim):
    try:
        r = call(d, sim)
    except Exception as e:  # what a call raises is part of its result
        return ("raised", type(e).__name__, str(e))
    if r is None:
        return None
    return (r.RetCode, r.RetMsg, repr(r.RetData))


def run(make, calls, level, fx, caplog):
    """The run of `calls` on a new device with every logger at `level`."""
    d, sim = make(fx)
    sim.received.clear()
    caplog.set_level(level)
    for name in list(logging.root.manager.loggerDict):
        caplog.set_level(level, logger=name)
    caplog.clear()
    results = [outcome(call, d, sim) for call in calls]
    records = [(r.name, r.levelno, r.getMessage()) for r in caplog.records]
    return {"results": results, "lines": sim.lines(), "mirror": copy.deepcopy(d._dev_config),
            "requested": copy.deepcopy(d._ui_config), "records": records}


ROWS = [
    ("plon", plon, "switches", SWITCHES),
    ("plon", plon, "mirrors", MIRRORS),
    ("plon", plon, "gains", GAINS),
    ("plon", plon, "steering", STEERING),
    ("cell", cell([1]), "switches", SWITCHES),
    ("cell", cell([1]), "gains", GAINS),
    ("cell", cell([1]), "steering", STEERING),
    ("two chains", cell([1, 1]), "switches", SWITCHES),
    ("two chains", cell([1, 1]), "mirrors", MIRRORS),
    ("two chains", cell([1, 1]), "steering", STEERING),
    ("tile", firmware(VornetQemra), "firmware steering", TILE),
    ("panel", firmware(VornetTrevik), "firmware steering", PANEL),
]


@pytest.fixture
def fx(vornet_sims, edition):
    return {"vornet_sims": vornet_sims, "edition": edition}


@pytest.mark.parametrize("make, calls", [pytest.param(m, c, id=f"{model}-{seq}") for model, m, seq, c in ROWS])
def test_debug_only_adds_records(fx, caplog, make, calls):
    info = run(make, calls, logging.INFO, fx, caplog)
    debug = run(make, calls, logging.DEBUG, fx, caplog)
    added = [r for r in debug["records"] if r[1] < logging.INFO]
    assert added, "DEBUG wrote no record of its own"
    debug["records"] = [r for r in debug["records"] if r[1] >= logging.INFO]
    assert debug == info
    # Each chain line's record is the line as it went out, once, in order.
    chain_lines = [line for line in info["lines"] if line.startswith("CH_MODULE_CTRL ")]
    shown = [m.split(SCPI, 1)[1] for _, _, m in added if SCPI + "CH_MODULE_CTRL " in m]
    assert shown == chain_lines


# ---- a switch's line against the Lumo's own chain line ------------------------------------------


def edited(pol, field, value):
    return mirror_edit(set_field(pol, field, value))


# A switch makes its line straight from the mirror; _setChainConfig of the
# same chain makes it through the Lumo's planning of chain lines. Whatever the
# mirror holds, both send the same line (or refuse or raise alike) and write
# the same records.
@pytest.mark.parametrize("edit", [
    None,
    mirror_edit(reordered),
    mirror_edit(lambda t: {**t, "DUAL": {}, "HORIZON": {**t["HORIZON"], "EXTRA": "x"}}),
    edited("VERTICAL", "DISABLE", [[[True, False, 1, 0.0]]]),
    edited("HORIZON", "GAIN", [[[3.7, -2.2, -0.0, 6]]]),
    edited("HORIZON", "GAIN", [[[1e30, 0, 0, 0]]]),
    edited("HORIZON", "GAIN", [[[float("nan"), 0, 0, 0]]]),
    edited("VERTICAL", "GAIN", [[[2 ** 70, 0, 0, 0]]]),
    edited("VERTICAL", "GAIN", [[[-(2 ** 63), 2 ** 63 - 1, 0, 0]]]),
    edited("VERTICAL", "COM_STEP", [[True]]),
    edited("VERTICAL", "COM_STEP", [["7"]]),
    edited("VERTICAL", "PHASE", [[[1, 2, 3, 4, 5]]]),
    edited("HORIZON", "PHASE", [[[1, None, 3, 4]]]),
    edited("HORIZON", "PHASE", [[(1, 2, 3, 4)]]),
    edited("VERTICAL", "GAIN", [[7]]),
    edited("VERTICAL", "GAIN", [[]]),
    edited("HORIZON", "COM_STEP", []),
    edited("HORIZON", "COM_STEP", [[1], [2]]),
    mirror_edit(dropped("VERTICAL", "PHASE")),
    mirror_edit(lambda t: {"HORIZON": t["HORIZON"]}),
    mirror_edit(lambda t: {**t, "VERTICAL": [1, 2]}),
], ids=["as-is", "reordered", "extra entries", "truth flags", "real gains", "huge gain", "nan gain", "long integer",
        "64-bit ends", "truth step", "text step", "five phases", "none phase", "tuple phases", "gains not lists",
        "no IC", "no chain", "two chains", "no phase", "no vertical", "vertical not a map"])
@pytest.mark.parametrize("level", [logging.INFO, logging.DEBUG], ids=["info", "debug"])
def test_a_switch_sends_what_the_lumo_would(vornet_cell, caplog, edit, level):
    d, sim = vornet_cell
    caplog.set_level(level, logger="Dev.SN1")
    if edit:
        edit(d, sim)

    def sent(call):
        caplog.clear()
        sim.received.clear()
        result = outcome(call, d, sim)
        # The switch's records of its channel and flag come before its line.
        records = [(r.levelno, r.getMessage()) for r in caplog.records
                   if "DISABLE'][" not in r.getMessage() and "BoardCh->ChainICCh" not in r.getMessage()]
        return result, sim.lines(), records

    switched = sent(lambda d, sim: d.switchChannel(2, True, H))
    assert sent(lambda d, sim: d._setChainConfig(_ICMode.TX, 0)) == switched
