"""The Lumo models, Pellin, Mirel and Sarn, and their 26A, 28A and 39A bands:
what construction sets, how the service builds each type, and what a
model's layout puts on the wire."""

import logging

import pytest

import lumo_beam_tables as tables
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.DevLumo import _ICMode
from orvanta.vyxdev.DevMirel import Mirel, Mirel26A, Mirel28A, Mirel39A
from orvanta.vyxdev.DevPellin import Pellin, Pellin26A, Pellin28A, Pellin39A
from orvanta.vyxdev.DevSarn import Sarn, Sarn26A, Sarn28A, Sarn39A
from sim.lumo import calibration, make_lumo

T = dev.VYXDevType
TC_LOW = [8, 6, 2, 11]
TC_39 = [9, 20, 6, 23]
ONE_BOARD = ((1, 1, 4), [1], [0])
FOUR_BOARDS = ((4, 1, 4), [4], [3, 2, 1, 0])

# class, device type it is made for -> frequency, (layout, chains, IC order),
# beam table reloaded on a frequency change, default TC per IC (None: no
# default), accepted types in order.
SHAPES = [
    (Pellin, T.DEV_PELLIN, 28, ONE_BOARD, False, None, [T.DEV_PELLIN]),
    (Pellin28A, T.DEV_PELLIN_28A, 28, ONE_BOARD, False, TC_LOW, [T.DEV_PELLIN_28A, T.DEV_MIREL_28A, T.DEV_MIREL_28A_KQ]),
    (Pellin28A, T.DEV_MIREL_28A, 28, ONE_BOARD, False, TC_LOW, [T.DEV_MIREL_28A, T.DEV_MIREL_28A_KQ]),
    (Pellin26A, T.DEV_PELLIN_26A, 26, ONE_BOARD, False, TC_LOW, [T.DEV_PELLIN_26A, T.DEV_MIREL_26A]),
    (Pellin39A, T.DEV_PELLIN_39A, 39, ONE_BOARD, False, TC_39, [T.DEV_PELLIN_39A, T.DEV_MIREL_39A]),
    (Mirel, T.DEV_MIREL, 28, ONE_BOARD, True, None, [T.DEV_MIREL]),
    (Mirel28A, T.DEV_MIREL_28A, 28, ONE_BOARD, True, TC_LOW, [T.DEV_MIREL_28A, T.DEV_PELLIN_28A, T.DEV_MIREL_28A_KQ]),
    (Mirel28A, T.DEV_MIREL_28A_KQ, 28, ONE_BOARD, True, TC_LOW,
     [T.DEV_MIREL_28A_KQ, T.DEV_PELLIN_28A, T.DEV_MIREL_28A]),
    (Mirel26A, T.DEV_MIREL_26A, 26, ONE_BOARD, True, TC_LOW, [T.DEV_MIREL_26A, T.DEV_PELLIN_26A]),
    (Mirel39A, T.DEV_MIREL_39A, 39, ONE_BOARD, True, TC_39, [T.DEV_MIREL_39A, T.DEV_PELLIN_39A]),
    (Sarn, T.DEV_SARN, 28, FOUR_BOARDS, True, None, [T.DEV_SARN]),
    (Sarn28A, T.DEV_SARN_28A, 28, FOUR_BOARDS, True, TC_LOW, [T.DEV_SARN_28A, T.DEV_SARN_28A_KQ]),
    (Sarn28A, T.DEV_SARN_28A_KQ, 28, FOUR_BOARDS, True, TC_LOW, [T.DEV_SARN_28A_KQ, T.DEV_SARN_28A]),
    (Sarn28A, T.DEV_SARN, 28, FOUR_BOARDS, True, TC_LOW, [T.DEV_SARN, T.DEV_SARN_28A, T.DEV_SARN_28A_KQ]),
    (Sarn26A, T.DEV_SARN_26A, 26, FOUR_BOARDS, True, TC_LOW, [T.DEV_SARN_26A]),
    (Sarn39A, T.DEV_SARN_39A, 39, FOUR_BOARDS, True, TC_39, [T.DEV_SARN_39A]),
]
MODELS = {Pellin: "DevPellin", Mirel: "DevMirel", Sarn: "DevSarn"}
CLASSES = [Pellin, Pellin28A, Pellin26A, Pellin39A, Mirel, Mirel28A, Mirel26A, Mirel39A,
           Sarn, Sarn26A, Sarn28A, Sarn39A]


def model_of(cls):
    return next(m for m in MODELS if issubclass(cls, m))


def shape_id(row):
    return f"{row[0].__name__}-{row[1].name}"


@pytest.mark.parametrize("cls, dev_type, freq, layout, reload, tc, accepted", SHAPES, ids=map(shape_id, SHAPES))
def test_construction_shapes_model_and_band(lumo_sims, cls, dev_type, freq, layout, reload, tc, accepted):
    sim = lumo_sims()
    d = make_lumo(sim, cls=cls, dev_type=dev_type.value)
    (boards, ics, channels), chains, order = layout
    assert type(d) is cls
    assert d._freq == freq
    assert (d._num_board, d._num_ic_per_board, d._num_channel_per_ic) == (boards, ics, channels)
    assert (d._num_channel_per_row, d._num_polarization) == (4, 1)
    assert d._chain_ic_map == chains and d._ic_order == order
    assert d._load_beam_table is reload
    assert d._TC_config_defalut == ([] if tc is None else [[tc] * boards])
    # A map keyed by member, each mapped to its own number, in this order.
    assert list(d._supportDevTypes.items()) == [(t, t.value) for t in accepted]
    # Construction asks nothing but the firmware version.
    assert sim.lines() == ["GET_FW_VER"]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_a_type_number_no_device_type_names_fails_construction(lumo_sims, cls, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    with pytest.raises(ValueError, match="^999 is not a valid VYXDevType$"):
        make_lumo(lumo_sims(), cls=cls, dev_type=999)
    # The model's share stopped it; no band line was written.
    lines = [r.getMessage() for r in caplog.records if r.name == "Dev.SN1" and r.getMessage().endswith(" init")]
    assert lines == ["[SN1] DevLumo init", f"[SN1] {MODELS[model_of(cls)]} init"]


@pytest.mark.parametrize(
    "cls, dev_type, registered, band_line",
    [
        (Sarn39A, T.DEV_SARN_39A, None, "Sarn39A"),
        (Pellin26A, T.DEV_PELLIN_26A, None, "Pellin26A"),
        (Mirel28A, T.DEV_MIREL_28A_KQ, None, "Mirel28A"),
        # Whatever the registry names, the band only writes it down.
        (Sarn39A, T.DEV_SARN_39A, "SomethingElse", "SomethingElse"),
        (Pellin39A, T.DEV_SARN_26A, None, "Sarn26A"),
    ],
)
def test_construction_log_lines(lumo_sims, caplog, cls, dev_type, registered, band_line):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    if registered:
        dev._registerDevClass(dev_type.value, "sim.lumo", registered)
    try:
        d = make_lumo(lumo_sims(fw_version="v1.2.11"), cls=cls, dev_type=dev_type.value)
    finally:
        dev._unregisterDevClass(dev_type.value)
    assert [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"] == [
        "[SN1] DevLumo init", "[SN1] FW: v1.2.11", f"[SN1] {MODELS[model_of(cls)]} init", f"[SN1] {band_line} init",
    ]
    assert d._freq == {Sarn39A: 39, Pellin26A: 26, Mirel28A: 28, Pellin39A: 39}[cls]


def test_devices_of_one_band_keep_their_own_settings(lumo_sims):
    a, b = (make_lumo(lumo_sims(), sn=sn, cls=Pellin26A, dev_type=T.DEV_PELLIN_26A.value) for sn in ("A1", "B1"))
    for d in (a, b):
        assert d._instanceInit().RetCode is RetCode.OK
    assert a.setTCConfig([1, 2, 3, 4]).RetCode is RetCode.OK
    a._supportDevTypes = {T.DEV_PELLIN: T.DEV_PELLIN.value}
    assert a._TC_config == [[[1, 2, 3, 4]]] and b._TC_config == [[TC_LOW]]
    assert b._TC_config_defalut == [[TC_LOW]]
    assert list(b._supportDevTypes) == [T.DEV_PELLIN_26A, T.DEV_MIREL_26A]


# ---- through the service ------------------------------------------------------------

def tc_line(chains, values_by_position):
    return f"TC_MODULE_CTRL_ {chains},0," + ",".join(str(v) for ic in values_by_position for v in ic)


# Every type the service serves with a model: its class, frequency, boards,
# the types whose kits it accepts.
SERVED = [
    (T.DEV_PELLIN, Pellin, 28, 1, [T.DEV_PELLIN]),
    (T.DEV_PELLIN_28A, Pellin28A, 28, 1, [T.DEV_PELLIN_28A, T.DEV_MIREL_28A, T.DEV_MIREL_28A_KQ]),
    (T.DEV_PELLIN_26A, Pellin26A, 26, 1, [T.DEV_PELLIN_26A, T.DEV_MIREL_26A]),
    (T.DEV_PELLIN_39A, Pellin39A, 39, 1, [T.DEV_PELLIN_39A, T.DEV_MIREL_39A]),
    (T.DEV_MIREL, Mirel, 28, 1, [T.DEV_MIREL]),
    (T.DEV_MIREL_28A, Mirel28A, 28, 1, [T.DEV_MIREL_28A, T.DEV_PELLIN_28A, T.DEV_MIREL_28A_KQ]),
    (T.DEV_MIREL_28A_KQ, Mirel28A, 28, 1, [T.DEV_MIREL_28A_KQ, T.DEV_PELLIN_28A, T.DEV_MIREL_28A]),
    (T.DEV_MIREL_26A, Mirel26A, 26, 1, [T.DEV_MIREL_26A, T.DEV_PELLIN_26A]),
    (T.DEV_MIREL_39A, Mirel39A, 39, 1, [T.DEV_MIREL_39A, T.DEV_PELLIN_39A]),
    (T.DEV_SARN, Sarn, 28, 4, [T.DEV_SARN]),
    (T.DEV_SARN_28A, Sarn28A, 28, 4, [T.DEV_SARN_28A, T.DEV_SARN_28A_KQ]),
    (T.DEV_SARN_28A_KQ, Sarn28A, 28, 4, [T.DEV_SARN_28A_KQ, T.DEV_SARN_28A]),
    (T.DEV_SARN_26A, Sarn26A, 26, 4, [T.DEV_SARN_26A]),
    (T.DEV_SARN_39A, Sarn39A, 39, 4, [T.DEV_SARN_39A]),
]


@pytest.fixture
def service(workdir):
    svc = OrvantaService(working_root=str(workdir))
    yield svc
    svc.DeInitDev("SN1")


@pytest.mark.parametrize("dev_type, cls, freq, boards, accepted", SERVED, ids=lambda v: getattr(v, "name", None))
def test_every_type_comes_up_through_the_service(service, workdir, lumo_sims, dev_type, cls, freq, boards, accepted):
    files = workdir / "files"
    # One kit per device type: the device lists those of the types it accepts.
    for t in T:
        (files / f"AAKIT_K{t.value}.csv").write_text(tables.kit(boards, name=f"K{t.value}", dev_type=t.value))
    sim = lumo_sims()
    ret = service.initDev("SN1", sim.host, dev_type.value)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert sim.lines() == ["GET_FW_VER", "INIT 0"]
    assert service._getCurrentDevClassInfo("SN1") == (f"orvanta.vyxdev.{MODELS[model_of(cls)]}", cls.__name__)
    assert service.getOperatingFreq("SN1").RetData == freq
    assert service._getRFLayout("SN1") == (boards, 1, 4)
    assert sorted(service.getAAKitList("SN1").RetData) == sorted(f"K{t.value}" for t in accepted)
    # Bring-up made the band's default the current compensation.
    default = {26: TC_LOW, 28: TC_LOW, 39: TC_39}[freq] if cls not in MODELS else None
    if default:
        assert service._setTCChainConfig("SN1", 0).RetCode is RetCode.OK
        assert sim.lines()[-1] == tc_line(boards, [default] * boards)


@pytest.mark.parametrize("dev_type, cls, freq", [(t, c, f) for t, c, f, _, _ in SERVED if c not in MODELS],
                         ids=lambda v: getattr(v, "name", None))
def test_every_band_takes_its_calibration_at_its_frequency(service, workdir, lumo_sims, dev_type, cls, freq):
    boards = 4 if issubclass(cls, Sarn) else 1
    (workdir / "files" / f"SN1_{freq}GHz.csv").write_text(calibration("SN1", freq, boards))
    sim = lumo_sims()
    assert service.initDev("SN1", sim.host, dev_type.value).RetCode is RetCode.OK
    sim.received.clear()
    ret = service.setOperatingFreq("SN1", freq)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert service.getDR("SN1").RetData == {"TX": [-10.0, -5.0], "RX": [-12.0, -6.0]}
    # The table's compensation, board b reading 8,3,2,10+b, the last board first.
    assert sim.lines() == ["QUERY_TC_SWITCH", tc_line(boards, [[8, 3, 2, 10 + b] for b in range(boards, 0, -1)])]


def test_a_sarn_chain_line_carries_board_4_first(service, lumo_sims):
    sim = lumo_sims()
    assert service.initDev("SN1", sim.host, T.DEV_SARN_28A.value).RetCode is RetCode.OK
    sim.received.clear()
    # Board n's settings: every value n (common step 10 n).
    tree = {
        "DISABLE": [[[0, 0, 0, 1]] * 4],
        "PHASE": [[[b] * 4 for b in range(1, 5)]],
        "GAIN": [[[b] * 4 for b in range(1, 5)]],
        "COM_STEP": [[10 * b for b in range(1, 5)]],
    }
    assert service._setChainConfig("SN1", _ICMode.TX, 0, 0, [tree]).RetCode is RetCode.OK
    expected = []
    for b in (4, 3, 2, 1):
        expected += [0, 0, 0, 1] + [b] * 4 + [b] * 4 + [10 * b]
    assert sim.lines() == ["MODULE_CTRL_ 4,1,0," + ",".join(map(str, expected))]


def test_a_pellin_frequency_change_leaves_the_beam_table_alone(service, workdir, lumo_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    (workdir / "files" / "SN1_26GHz.csv").write_text(calibration("SN1", 26))
    sim = lumo_sims()
    assert service.initDev("SN1", sim.host, T.DEV_PELLIN_26A.value).RetCode is RetCode.OK
    assert service.setOperatingFreq("SN1", 26).RetCode is RetCode.OK
    assert not (workdir / "files" / "BeamTable").exists()
    assert [m for m in caplog.messages if "beam" in m.lower()] == []


@pytest.mark.parametrize("cls, dev_type", [(Sarn28A, T.DEV_SARN_28A_KQ), (Pellin26A, T.DEV_PELLIN_26A)])
def test_a_saved_model_comes_back_with_its_class_and_shape(cls, dev_type):
    import pickle

    from orvanta.VYXCommService import _webConn
    from sim.web_host import WebHost

    d = cls("SN1", "127.0.0.1", dev_type.value, _webConn("SN1", WebHost(), "client"))
    back = pickle.loads(pickle.dumps(d))
    assert type(back) is cls
    for name in ("_freq", "_num_board", "_chain_ic_map", "_ic_order", "_load_beam_table", "_TC_config_defalut",
                 "_supportDevTypes"):
        assert getattr(back, name) == getattr(d, name), name


# {serial number: (bring-up code, compensation then)} of the LoudSarn devices.
BROUGHT_UP = {}


class LoudSarn(Sarn26A):
    """A script's own Sarn: its bring-up hook wraps the model's."""

    def _instanceInit(self, is_custom_calibration=False):
        ret = super()._instanceInit(is_custom_calibration)
        BROUGHT_UP[self.sn] = (ret.RetCode, self._TC_config)
        return ret


def test_a_script_subclass_of_a_band_keeps_the_band_and_its_hooks(service, lumo_sims):
    sim = lumo_sims()
    dev._registerDevClass(T.DEV_SARN_26A.value, __name__, "LoudSarn")
    try:
        assert service.initDev("SN1", sim.host, T.DEV_SARN_26A.value).RetCode is RetCode.OK
    finally:
        dev._unregisterDevClass(T.DEV_SARN_26A.value)
    # The service ran the script's hook, which ran the model's bring-up.
    assert BROUGHT_UP.pop("SN1") == (RetCode.OK, [[TC_LOW] * 4])
    assert service.getOperatingFreq("SN1").RetData == 26
    assert sim.lines() == ["GET_FW_VER", "INIT 0"]
