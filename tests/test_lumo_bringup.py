"""Lumo bring-up: "INIT 0", the configuration trees, the calibration and
antenna-kit loads, the kit choice; through the service and on the device."""

import logging
import pathlib

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _webConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager
from sim.lumo import make_lumo, models
from sim.tcp_instrument import REFUSE, SILENCE
from sim.web_host import WebHost

DATA = pathlib.Path(__file__).parent / "data"
LUMO = dev.VYXDevType.DEV_LUMO.value
State = dev.DevInitState
# The calibration fixture: TX [-10, -5], RX [-12, -6]; TC 8,3,2,11.
CALI = (DATA / "calibration" / "S1_28GHz.csv").read_text().replace("SN,S1", "SN,SN1")


def zeros(chains, channels=4):
    return [[[0] * channels for _ in range(ics)] for ics in chains]


def write_tables(files, kits=("official.csv", "custom_stamped.csv")):
    (files / "SN1_28GHz.csv").write_text(CALI)
    for k in kits:
        (files / f"AAKIT_{k[:-4]}.csv").write_text((DATA / "aakit" / k).read_text())


@pytest.fixture
def service(workdir):
    svc = OrvantaService(working_root=str(workdir))
    yield svc
    svc.DeInitDev("SN1")


@pytest.fixture
def model(request):
    """Serves DEV_LUMO with the test model named by the parameter."""
    dev._registerDevClass(LUMO, "sim.lumo", request.param)
    yield models()[request.param]
    dev._unregisterDevClass(LUMO)


@pytest.mark.parametrize("model", ["PreloadLumo"], indirect=True)
def test_preloading_bring_up_through_the_service(service, workdir, lumo_sims, model, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    write_tables(workdir / "files")
    sim = lumo_sims()
    ret = service.initDev("SN1", sim.host, LUMO)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines() == ["GET_FW_VER", "INIT 0", "QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,3,2,11"]
    assert sim.tc_written == {0: [8, 3, 2, 11]}
    assert service.getDR("SN1").RetData == {"TX": [-10.0, -5.0], "RX": [-12.0, -6.0]}
    kits = service.getAAKitList("SN1").RetData
    assert sorted(kits) == ["Mine_2026121314070945+0800", "Official"]
    assert service.selectAAKit("SN1", "Official").RetCode is RetCode.OK
    messages = [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"]
    assert "[SN1] initBF result: RetCode.OK:int" in messages
    assert messages[-1] == "[SN1] Device SN1 init done"


def test_preloading_bring_up_builds_the_trees_and_presets_the_gains(kit_dir, lumo_sims):
    write_tables(kit_dir)
    d = make_lumo(lumo_sims(), cls=models()["PreloadLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    assert d._dev_state is State.ST_INIT_OK
    fields = {"DISABLE": zeros([1]), "PHASE": zeros([1]), "GAIN": zeros([1]), "COM_STEP": [[0]]}
    assert d._dev_config == {"TX": fields, "RX": fields}
    assert d._ui_config["TX"]["GAIN"] == [[[-5.0] * 4]]
    assert d._ui_config["RX"]["GAIN"] == [[[-6.0] * 4]]
    assert d._ui_config["TX"]["PHASE"] == zeros([1])
    # The table's compensation replaced the model's default; the default stays.
    assert d._TC_config == [[[8, 3, 2, 11]]]
    assert d._TC_config_defalut == [[[8, 6, 2, 11]]]
    assert d._aakit_name == ""


def test_lazy_bring_up_reads_tables_when_asked(kit_dir, lumo_sims):
    write_tables(kit_dir)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["LazyLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    assert sim.lines() == ["GET_FW_VER", "INIT 0"]
    assert d._cali_mgt is not None and d._aakit_mgt is not None
    assert d._ui_config["TX"]["GAIN"] == zeros([1])
    assert d._TC_config == [[[8, 6, 2, 11]]]
    # No kit is known until the list is asked for.
    assert d.selectAAKit("Official").RetCode is RetCode.ERROR_BF_NO_AAKIT
    assert d._aakit_name == ""
    assert "Official" in d.getAAKitList().RetData
    assert d.selectAAKit("Official").RetCode is RetCode.OK
    assert d._aakit_name == "Official"


@pytest.mark.parametrize(
    "layout, chains, com_step",
    [
        ((1, 1, 4, [1]), [1], [[0]]),
        ((4, 1, 4, [4]), [4], [[0, 0, 0, 0]]),
        ((2, 1, 2, [1, 1]), [1, 1], [[0], [0]]),
        ((1, 1, 4, []), [], []),
    ],
)
def test_tree_shapes(lumo_sims, layout, chains, com_step):
    d = make_lumo(lumo_sims())
    d._num_board, d._num_ic_per_board, d._num_channel_per_ic, d._chain_ic_map = layout
    assert d._instanceInit(True).RetCode is RetCode.OK
    channels = zeros(chains, layout[2])
    expected = {"DISABLE": channels, "PHASE": channels, "GAIN": channels, "COM_STEP": com_step}
    assert d._dev_config == {"TX": expected, "RX": expected}
    assert d._ui_config == d._dev_config


def test_dual_polarisation_model_comes_up_with_its_default_kit(kit_dir, lumo_sims):
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["DualLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    # The built-in table is never parsed; no compensation line on these models.
    assert sim.lines() == ["GET_FW_VER", "INIT 0", "QUERY_TC_SWITCH"]
    assert d.getAAKitInfo().RetCode is RetCode.OK  # selected
    assert list(d.getAAKitInfo(local=True).RetData) == ["Vorn2x2"]
    assert list(d._dev_config["TX"]) == ["HORIZON", "VERTICAL"]
    gains = {(m, p): d._ui_config[m][p]["GAIN"] for m in ("TX", "RX") for p in ("HORIZON", "VERTICAL")}
    assert gains == {
        ("TX", "HORIZON"): [[[5.0] * 4]],
        ("TX", "VERTICAL"): [[[7.0] * 4]],
        ("RX", "HORIZON"): [[[10.0] * 4]],
        ("RX", "VERTICAL"): [[[9.0] * 4]],
    }
    assert d._dev_config["TX"]["VERTICAL"]["GAIN"] == zeros([1])


def test_custom_calibration_comes_up_without_tables(kit_dir, lumo_sims):
    write_tables(kit_dir)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["PreloadLumo"])
    ret = d._instanceInit(True)
    assert (ret.RetCode, d._dev_state) == (RetCode.OK, State.ST_INIT_OK)
    assert sim.lines() == ["GET_FW_VER", "INIT 0"]
    assert (d._cali_mgt, d._aakit_mgt) == (None, None)
    assert d._ui_config["TX"]["GAIN"] == zeros([1])
    assert d.selectAAKit("Official").RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    # A later bring-up without it loads the tables again.
    assert d._instanceInit(False).RetCode is RetCode.OK
    assert d._is_custom_calibration is False
    assert d._cali_mgt is not None


def set_state_none(d, sim, files):
    d._dev_state = None


def answer_init(status):
    def prepare(d, sim, files):
        sim.init_status = status

    return prepare


def inject(fault):
    def prepare(d, sim, files):
        sim.inject(fault)

    return prepare


def remove(name):
    def prepare(d, sim, files):
        (files / name).unlink()

    return prepare


@pytest.mark.parametrize(
    "cls, prepare, code, message, state, lines",
    [
        ("PreloadLumo", set_state_none, RetCode.ERROR_INIT_OBJECT,
         "Current state:DevInitState.ST_COMM not ready, can't process init", None, []),
        ("PreloadLumo", answer_init(3), RetCode.ERROR_DEV_NOT_INIT, "Init failed, dev error code: 3", State.ST_COMM,
         ["INIT 0"]),
        ("PreloadLumo", inject(REFUSE), RetCode.ERROR_SEND_CMD, None, State.ST_COMM, ["INIT 0"]),
        ("PreloadLumo", remove("SN1_28GHz.csv"), RetCode.ERROR_BF_CALI_PATH, "Can not find file for Cali table",
         State.ST_CALI_TABLE, ["INIT 0"]),
        ("PreloadLumo", remove("AAKIT_official.csv"), RetCode.ERROR_BF_NO_AAKIT, None, State.ST_AAKIT_TABLE,
         ["INIT 0", "QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,3,2,11"]),
        ("DualNoHook", None, RetCode.ERROR_DEV_NOT_INIT, "Exception during init state: ST_AAKIT_TABLE",
         State.ST_AAKIT_TABLE, ["INIT 0", "QUERY_TC_SWITCH"]),
    ],
)
def test_bring_up_failures_answer_their_result_and_stage(kit_dir, lumo_sims, cls, prepare, code, message, state, lines):
    write_tables(kit_dir, kits=("official.csv",))
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()[cls])
    if prepare:
        prepare(d, sim, kit_dir)
    ret = d._instanceInit()
    assert ret.RetCode is code
    if message:
        assert ret.RetMsg == message
    assert d._dev_state is state
    assert sim.lines()[1:] == lines
    if state in (None, State.ST_COMM):
        assert d._dev_config == {}  # no trees before a good "INIT 0"
    if state is State.ST_CALI_TABLE:
        assert d._aakit_mgt is None
        assert d._ui_config["TX"]["GAIN"] == zeros([1])


def test_no_kit_file_names_the_folder(kit_dir, lumo_sims):
    write_tables(kit_dir, kits=())
    d = make_lumo(lumo_sims(), cls=models()["PreloadLumo"])
    ret = d._instanceInit()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_AAKIT, f"'{kit_dir}' does not exist any AAKit table")


def test_a_silent_device_fails_bring_up_with_the_send_result(kit_dir, lumo_sims, caplog):
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["PreloadLumo"], timeout=0.2)
    sim.silent = True
    ret = d._instanceInit()
    assert ret.RetCode is not RetCode.OK
    assert [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"][-1] == f"[SN1] Init failed due to: {ret.RetMsg}"


def test_a_table_database_failure_answers_its_result(kit_dir):
    """In web mode the calibration store reads the table database, which
    the tests point at a closed loopback port."""
    host = WebHost()
    host.replies = [RetType(RetCode.OK, None, "v1.2.10"), RetType(RetCode.OK, None, 0), RetType(RetCode.OK, None, 0)]
    d = models()["PreloadLumo"]("SN1", "127.0.0.1", LUMO, _webConn("SN1", host, "client"))
    assert d.is_web_mode
    ret = d._instanceInit()
    assert ret.RetCode is RetCode.ERROR_DB_SERVER
    assert d._dev_state is State.ST_CALI_TABLE


# ---- the loads and the kit choice on their own ---------------------------------


def test_calibration_store_is_made_once_and_kit_stores_every_time(kit_dir, lumo_sims):
    d = make_lumo(lumo_sims(), cls=models()["LazyLumo"])
    assert d._loadCalibrationTable(False).RetCode is RetCode.OK
    store = d._cali_mgt
    assert d._loadCalibrationTable(False).RetCode is RetCode.OK
    assert d._cali_mgt is store
    d._loadAAKitTable(False)
    kits = d._aakit_mgt
    d._loadAAKitTable(False)
    assert d._aakit_mgt is not kits


def test_a_failed_full_load_keeps_trees_and_compensation(kit_dir, lumo_sims):
    write_tables(kit_dir)
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["PreloadLumo"])
    assert d._instanceInit().RetCode is RetCode.OK
    before = (d._ui_config, d._TC_config)
    (kit_dir / "SN1_28GHz.csv").write_text(CALI.replace("END\n", ""))
    sent = len(sim.lines())
    ret = d._loadCalibrationTable(True)
    assert ret.RetCode is RetCode.ERROR_BF_CALI_PARSE
    assert (d._ui_config, d._TC_config) == before
    assert sim.lines()[sent:] == []


def test_four_ics_on_one_chain_fill_every_gain_and_list_the_last_ic_first(lumo_sims):
    sim = lumo_sims()
    d = make_lumo(sim, cls=models()["ChainLumo"])
    d._instanceInit(True)
    assert d._dev_config["TX"]["GAIN"] == [[[0] * 4] * 4]
    d._TC_config = [[[1, 1, 1, 1], [2, 2, 2, 2], [3, 3, 3, 3], [4, 4, 4, 4]]]
    assert d._setTCChainConfig(0).RetCode is RetCode.OK
    assert sim.lines()[-1] == "TC_MODULE_CTRL_ 4,0,4,4,4,4,3,3,3,3,2,2,2,2,1,1,1,1"


def test_select_kit_without_a_kit_store(lumo_sims):
    d = make_lumo(lumo_sims())
    ret = d.selectAAKit("Official")
    assert ret.RetCode is RetCode.ERROR_BF_NO_AAKIT
    assert d._aakit_name == ""


def test_select_kit_hands_the_kit_to_a_beam_store_and_reloads_it(kit_dir, lumo_sims):
    write_tables(kit_dir)
    d = make_lumo(lumo_sims(), cls=models()["LazyLumo"])
    d._instanceInit()
    d.getAAKitList()
    store = BeamPatternTableManager("SN1", LUMO, 64, (1, 1, 4), None)
    d._beam_mgt = store
    assert d.selectAAKit("Official").RetCode is RetCode.OK
    assert store._BeamPatternTableManager__aakit == "Official"
    assert d._aakit_name == "Official"
    # The beam table of this frequency and kit is loaded (made).
    assert [p.name for p in (kit_dir / "BeamTable").glob("*.json")] == ["Beam_Configuration_SN1_28GHz_Official.json"]


def test_unknown_kit_leaves_the_choice(kit_dir, lumo_sims):
    write_tables(kit_dir)
    d = make_lumo(lumo_sims(), cls=models()["PreloadLumo"])
    d._instanceInit()
    assert d.selectAAKit("Official").RetCode is RetCode.OK
    assert d.selectAAKit("Nope").RetCode is RetCode.ERROR_BF_NO_AAKIT
    assert d._aakit_name == "Official"


def test_forwarders_reach_the_store_in_place_now(kit_dir, lumo_sims):
    write_tables(kit_dir, kits=("official.csv",))
    d = make_lumo(lumo_sims(), cls=models()["PreloadLumo"])
    d._instanceInit()
    first = d._cali_mgt
    assert d.getDR().RetData["TX"] == [-10.0, -5.0]
    (kit_dir / "SN1_28GHz.csv").write_text(CALI.replace("DR,-12,-6,-10,-5", "DR,-12,-6,-9,-4"))
    d._instanceInit()
    assert d._cali_mgt is not first
    assert d.getDR().RetData["TX"] == [-9.0, -4.0]
    # Keyword arguments reach the kit store as given.
    (kit_dir / "AAKIT_custom_stamped.csv").write_text((DATA / "aakit" / "custom_stamped.csv").read_text())
    assert d.getAAKitList().RetData == ["Official"]
    assert sorted(d.getAAKitList(force_refresh=True).RetData) == ["Mine_2026121314070945+0800", "Official"]


def test_in_web_mode_the_kit_reaches_the_beam_store_without_a_reload(kit_dir):
    host = WebHost()
    host.replies = [RetType(RetCode.OK, None, "v1.2.10")]
    d = models()["LazyLumo"]("SN1", "127.0.0.1", LUMO, _webConn("SN1", host, "client"))
    assert d._loadAAKitTable(False).RetCode is RetCode.OK
    offsets = [0, 0, 0, 0]
    assert d.setAAKitInfo("K", [5.0, 5.0], [-45.0, 45.0], [-30.0, 30.0], offsets, offsets).RetCode is RetCode.OK
    store = BeamPatternTableManager("SN1", LUMO, 64, (1, 1, 4), None, is_web_mode=True)
    d._beam_mgt = store
    calls = len(host.calls)
    assert d.selectAAKit("K").RetCode is RetCode.OK
    assert (store._BeamPatternTableManager__aakit, d._aakit_name) == ("K", "K")
    assert not (kit_dir / "BeamTable").exists()
    assert host.calls[calls:] == []
