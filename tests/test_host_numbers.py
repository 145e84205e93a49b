"""An instance of a float or int subclass (NumPy's float64 among them) is the
number it stands for, as Python has it: an operation given one does what it
does with the plain number (the same result, message and lines on the wire,
the same text for the number), and a payload hands the object itself back."""

import json
import logging

import pytest

import orvanta.vyxdev.constants as c
from orvanta.VYXPublic import POLARIZATION, RetCode, ThetaPhiAngle
from orvanta.VYXUtils import RetType, _fmt_repr
from orvanta.vyxdev.modules.beam_shapes import BeamMode, OstraFBSPattern, OstraTDBSPattern
from sim.converter_core_fixtures import sim, svc  # noqa: F401 (fixtures)


class FloatSub(float):
    pass


class IntSub(int):
    pass


def _np(kind):
    def make(x):
        np = pytest.importorskip("numpy")
        return getattr(np, kind)(x)

    make.__name__ = kind
    return make


FLOAT_KINDS = [FloatSub, _np("float64")]
KIND_IDS = ["FloatSub", "float64"]


def outcome(call, x):
    """What `call(x)` gives: its value, or its error's type and text."""
    try:
        return "returned", call(x)
    except Exception as e:  # the error is the outcome compared
        return type(e).__name__, str(e)


# ---- the payload and the number's text ------------------------------------------------------


@pytest.mark.parametrize("kind", FLOAT_KINDS + [IntSub], ids=KIND_IDS + ["IntSub"])
def test_the_object_comes_back_and_prints_as_its_number(kind):
    x = kind(10)
    plain = type(x).__mro__[-2](10)  # the float or int it subclasses
    for data in ([x], (1, x), {"k": x}):
        back = RetType(data=data).RetData
        item = back["k"] if isinstance(data, dict) else back[-1]
        assert item is x
    assert _fmt_repr(x) == _fmt_repr(plain) == repr(plain) == f"{x}"
    assert _fmt_repr([x, 0.5]) == repr([plain, 0.5])


@pytest.mark.parametrize("kind", FLOAT_KINDS + [IntSub], ids=KIND_IDS + ["IntSub"])
def test_json_form_writes_the_number(kind):
    x = kind(3)
    data = {"v": x, "l": [x, 1], x: "as a key"}
    assert RetType(data=data).toJson() == json.dumps({"RetCode": 0, "RetData": data})


# ---- fast-beam records: range checks, their messages and the stored map ---------------------

FMIN, FMAX = c.OSTRA_RF_FREQ_MIN_KHZ, c.OSTRA_RF_FREQ_MAX_KHZ
CLO, CHI = c.OSTRA_COM_GAIN_MIN_MAX_DB


def fbs(**over):
    fields = dict(config_id=1, mode=BeamMode.THETA_PHI, freq=27000000.0, theta_phi_deg=ThetaPhiAngle(10, 20))
    fields.update(over)
    return OstraFBSPattern(**fields).serialize()


RECORD_ROWS = [
    ("freq inside", lambda x: fbs(freq=x), 27000000.5),
    ("freq at the top", lambda x: fbs(freq=x), float(FMAX)),
    ("freq above", lambda x: fbs(freq=x), FMAX + 0.001),
    ("freq below", lambda x: fbs(freq=x), 28.0),
    ("freq nan", lambda x: fbs(freq=x), float("nan")),
    ("theta above", lambda x: fbs(theta_phi_deg=ThetaPhiAngle(x, 20)), c.OSTRA_THETA_MAX_DEG + 0.5),
    ("theta inside", lambda x: fbs(theta_phi_deg=ThetaPhiAngle(x, 20)), 12.25),
    ("update freq", lambda x: OstraFBSPattern(1, BeamMode.THETA_PHI, 27e6, (1, 2)).update_element(freq=x), 3e7),
    ("com gain inside", lambda x: OstraTDBSPattern(1, com_gain_db=x).serialize(), CLO + 0.5),
    ("com gain above", lambda x: OstraTDBSPattern(1, com_gain_db=x).serialize(), CHI + 0.5),
]


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("call, plain", [r[1:] for r in RECORD_ROWS], ids=[r[0] for r in RECORD_ROWS])
def test_records_take_a_float_subclass_as_the_float(kind, call, plain):
    want, got = outcome(call, plain), outcome(call, kind(plain))
    if plain != plain:  # NaN is equal to nothing: compare the texts
        want, got = repr(want), repr(got)
    assert got == want


@pytest.mark.parametrize("plain", [27000000, 30000000])
def test_records_take_an_int_subclass_as_the_int(plain):
    call = RECORD_ROWS[0][1]
    assert outcome(call, IntSub(plain)) == outcome(call, plain)


# ---- device operations on the wire ---------------------------------------------------------


def taken(sim):
    """The lines `sim` received since the last call."""
    lines = sim.lines()
    sim.received.clear()
    return lines


def exchanged(run, lines, caplog, x):
    """(code, message, data, lines sent, records logged) of run(x)."""
    caplog.clear()
    ret = run(x)
    return ret.RetCode, ret.RetMsg, ret.RetData, lines(), [r.getMessage() for r in caplog.records]


def same_as_plain(run, lines, caplog, plain, kind):
    """Runs `run` with the plain number and then with it as `kind`, after a
    first call that leaves what an operation does only once behind it."""
    caplog.set_level(logging.DEBUG)
    run(plain)
    lines()
    want = exchanged(run, lines, caplog, plain)
    assert exchanged(run, lines, caplog, kind(plain)) == want
    return want


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
@pytest.mark.parametrize(
    "args, at",
    [((-6.0, 30.0, 0.0), 1), ((-6.0, -20.5, 45.5), 2), ((-6.5, 30.0, 100.0), 0), ((-6.0, 95.0, 0.0), 1)],
)
def test_lumo_steering(steered_lumo, caplog, kind, args, at):
    r = steered_lumo("PreloadLumo", 1)

    def run(x):
        given = list(args)
        given[at] = x
        return r.svc.setBeamAngle(r.sn, *given)

    same_as_plain(run, lambda: taken(r.sim), caplog, args[at], kind)


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("gain", [-4.0, -5.5, -100.0, 3.25])
def test_vornet_common_gain(vornet_rig, caplog, kind, gain):
    r = vornet_rig()
    run = lambda x: r.svc.setIcComGain(r.sn, POLARIZATION.VERTICAL, 1, x)  # noqa: E731
    same_as_plain(run, lambda: taken(r.sim), caplog, gain, kind)


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
@pytest.mark.parametrize(
    "args, at",
    [((24000000.5, 29000000.5, 5000000), 0), ((28000000.0, 31500000.7, 3500000.7), 2),
     ((28000000.0, 31500000.7, 3500000.7), 1), ((1.5, 29000000.0, 5000000), 0)],
)
def test_converter_frequency_plan(sim, svc, caplog, kind, args, at):
    def run(x):
        given = list(args)
        given[at] = x
        return svc.setUDFreq("UDC-1", *given)

    same_as_plain(run, sim.new_lines, caplog, args[at], kind)


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
@pytest.mark.parametrize("where", ["incident angle", "distance", "central frequency"])
def test_ris_angle_pattern(ris_sims, caplog, kind, where):
    from test_ris_angle import INC, REF, controller, modules

    ris = ris_sims(fw="1.0.0", modules=modules([28000] * 2))
    d = controller(ris)

    def run(x):
        inc, ref = dict(INC), dict(REF)
        request = {"module": [1, 2], "central_freq_mhz": 28000}
        if where == "incident angle":
            inc["angle"] = (x, 0)
        elif where == "distance":
            ref["distance"] = x
        else:
            request["central_freq_mhz"] = x
        ret = d.setRISAngle(inc, ref, request)
        return RetType(ret.RetCode, ret.RetMsg, {k: list(w) for k, w in ris.words.items()})

    plain = {"incident angle": 12.5, "distance": 0.75, "central frequency": 27000.0}[where]
    want = same_as_plain(run, lambda: taken(ris), caplog, plain, kind)
    assert want[0] is RetCode.OK, want[1]


@pytest.mark.parametrize("kind", FLOAT_KINDS, ids=KIND_IDS)
def test_ostra_ic_configuration(ostra_beam_rig, kind):
    # Truth values as well as gains and phases: 0.0 switches an element off.
    plain = {"enable": [1.0, 0.0, 0.0, 1.0], "com_gain_db": 5.25, "ele_gain_db": [5.25, 2.25, -1.0, 0.0],
             "phase_deg": [360.0, -5.625, 2.8125, 8.4375]}
    given = {k: [kind(x) for x in v] if isinstance(v, list) else kind(v) for k, v in plain.items()}
    rig = ostra_beam_rig()
    sent = []
    for fields in (plain, given):
        ret = rig.svc.setBficConfig(rig.sn, {"tx": {"pol_1": {7: fields}}})
        sent.append((ret.RetCode, ret.RetMsg, taken(rig.sim)))
    assert sent[1] == sent[0] == (RetCode.OK, None, ["SET_BFIC_CONFIG 0,7,0,1,1,0,3,3,9,15,13,64,-1,0,2"])


# ---- float() and int() of table cells --------------------------------------------------------


@pytest.mark.parametrize(
    "kind", FLOAT_KINDS + [IntSub, _np("int64"), _np("int32")],
    ids=KIND_IDS + ["IntSub", "int64", "int32"],
)
def test_kit_cells_take_what_float_and_int_take(kit_dir, kind):
    # A NumPy integer is no int, but float() and int() take it through __index__.
    from orvanta.vyxdev.VYXTableManager import AAKitTableManager

    plain = dict(spacing=[5.0, 2.0], steeringH=[-45.0, 45.0], steeringV=[-30.0, 30.0],
                 offsetTx=[0.0, 1.0, -2.0, 3.0], offsetRx=[4.0, 0.0, 0.0, -1.0])
    if kind is IntSub or kind.__name__.startswith("int"):
        plain = {k: [int(x) for x in v] for k, v in plain.items()}
    infos = []
    for fields in (plain, {k: [kind(x) for x in v] for k, v in plain.items()}):
        kits = AAKitTableManager(7, 4, support_dev=[7])
        ret = kits.setAAKitInfo("K", **fields, custom=0)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
        infos.append(kits.getAAKitInfo("K").RetData)
    assert infos[1] == infos[0]
    assert [type(x) for x in infos[1]["SPACING"] + infos[1]["OFFSET_TX"]] == [float] * 2 + [int] * 4


# ---- numbers written onto the wire -----------------------------------------------------------


@pytest.mark.parametrize("kind", FLOAT_KINDS + [IntSub], ids=KIND_IDS + ["IntSub"])
@pytest.mark.parametrize("at", [0, 1, 2], ids=["gain", "theta", "phi"])
def test_panel_beam_line_prints_the_number(edition_rig, kind, at):
    rig = edition_rig("VornetTrevik", ic_mode="TX")
    plain = [5, 20, 10] if kind is IntSub else [5.5, 20.0, 10.5]
    sent = []
    for x in (plain[at], kind(plain[at])):
        args = list(plain)
        args[at] = x
        taken(rig.sim)
        ret = rig.svc.setBeamAngle(rig.sn, *args, POLARIZATION.VERTICAL)
        sent.append((ret.RetCode, ret.RetMsg, taken(rig.sim)))
    assert sent[1] == sent[0]
    assert sent[0][0] is RetCode.OK


@pytest.mark.parametrize("at, name", [(0, "gain_db"), (1, "theta"), (2, "phi")])
def test_a_numpy_integer_is_no_number_where_an_int_or_float_is_asked_for(edition, at, name):
    np = pytest.importorskip("numpy")
    from orvanta.vyxdev.DevVornet import VornetTrevik

    d, sim = edition(VornetTrevik)
    args = [5, 20, 10, POLARIZATION.VERTICAL]
    args[at] = np.int64(args[at])
    with pytest.raises(TypeError, match=f"^{name} must be an integer or a float, not int64$"):
        d.setBeamAngle(*args)
    assert sim.lines() == []
