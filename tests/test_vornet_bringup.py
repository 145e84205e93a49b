"""The Vornet cell and its evaluation board: construction, the command table,
the bring-up through the service, and the RF mode read back from the IC."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import CellRFMode, POLARIZATION, RFMode, RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.DevLumo import _ICMode
from orvanta.vyxdev.DevVornet import Vornet, VornetPlon, VornetQemra, VornetTrevik, _STAT
from sim.lumo import status_byte
from sim.tcp_instrument import INVALID, REFUSE, connect
from sim.vornet import POLS, make_vornet

BRING_UP = ["INIT 0", "QUERY_TC_SWITCH", "QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]


def make(sim, cls=VornetPlon, dev_type=dev.VYXDevType.DEV_VORNET_PLON, sn="SN1"):
    return make_vornet(sim, cls, dev_type, sn)


def mirror_of(sim, mode):
    """The _dev_config entry a read-back of the simulator's registers gives."""
    regs = sim.registers[mode]
    return {
        pol: {"DISABLE": [[regs[pol]["DISABLE"]]], "PHASE": [[regs[pol]["PHASE"]]], "GAIN": [[regs[pol]["GAIN"]]],
              "COM_STEP": [[regs[pol]["COM_STEP"]]]}
        for pol in POLS
    }


# ---- construction ------------------------------------------------------------------


@pytest.mark.parametrize("cls, dev_type", [(Vornet, dev.VYXDevType.DEV_VORNET),
                                           (VornetPlon, dev.VYXDevType.DEV_VORNET_PLON)])
def test_construction_asks_the_firmware_then_the_mode(vornet_sims, cls, dev_type):
    sim = vornet_sims()
    sim.ic_mode = "RX"
    d = make(sim, cls, dev_type)
    assert sim.lines() == ["GET_FW_VER", "QUERY_TDD"]
    assert d._rf_mode is CellRFMode.RX
    assert (d._num_board, d._num_ic_per_board, d._num_channel_per_ic, d._num_channel_per_row, d._num_polarization) == (
        1, 1, 4, 2, 2)
    assert (d._pre_load_table, d._load_beam_table, d._delta_polar_phase) == (True, False, 0)
    assert d._supportDevTypes == {dev_type: dev_type.value}


def test_the_cell_has_no_chain_and_the_board_one(vornet_sims):
    sim = vornet_sims()
    assert make(sim, Vornet, dev.VYXDevType.DEV_VORNET)._chain_ic_map == []
    plon = make(sim, sn="SN2")
    assert (plon._chain_ic_map, plon._freq) == ([1], 28)
    assert plon._TC_config_defalut == [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]


@pytest.mark.parametrize("cls", [VornetPlon, VornetQemra, VornetTrevik])
def test_construction_logs_the_module_then_the_class(vornet_sims, edition, caplog, cls):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    make(vornet_sims()) if cls is VornetPlon else edition(cls)
    inits = [(r.levelno, r.getMessage()) for r in caplog.records if r.getMessage().endswith(" init")]
    assert inits[-2:] == [(logging.DEBUG, "[SN1] DevVornet init"), (logging.DEBUG, f"[SN1] {cls.__name__} init")]


def test_a_type_number_of_no_device_type_fails_construction(vornet_sims):
    with pytest.raises(ValueError):
        Vornet("SN1", vornet_sims().host, 9999, connect(vornet_sims(), timeout=2))


@pytest.mark.parametrize("reply, mode", [("0,tx", CellRFMode.TX), ("3,2,Rx", CellRFMode.RX), ("STANDBY", CellRFMode.STANDBY)])
def test_only_the_last_field_of_the_mode_reply_counts(vornet_sims, reply, mode):
    sim = vornet_sims(mode_text=reply)
    assert make(sim)._rf_mode is mode


@pytest.mark.parametrize("reply, ic", [("0,tx", _ICMode.TX), ("3,2,Rx", _ICMode.RX), ("STANDBY", _ICMode.STANDBY)])
def test_the_mode_read_back_logs_the_reply_then_the_ic_mode(vornet_sims, caplog, reply, ic):
    sim = vornet_sims()
    d = make(sim)
    sim.mode_text = reply
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    caplog.clear()
    assert d.getRFMode().RetCode is RetCode.OK
    assert [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "Dev.SN1"] == [
        (logging.DEBUG, f"[SN1] Get ICMode: {reply}"), (logging.DEBUG, f"[SN1] Get ICMode enum : {ic}")]


def test_a_sleeping_ic_keeps_the_mode_and_construction_goes_on(vornet_sims):
    sim = vornet_sims()
    sim.ic_mode = "SLEEP"
    d = make(sim)
    assert d._rf_mode is CellRFMode.STANDBY
    ret = d.getRFMode()
    assert ret.RetCode is RetCode.ERROR_BF_RFMODE
    assert "SLEEP" in ret.RetMsg
    assert d._rf_mode is CellRFMode.STANDBY


def test_a_refused_mode_query_does_not_stop_construction(vornet_sims):
    sim = vornet_sims()
    sim.add_handlers({"QUERY_TDD": lambda line: INVALID})
    d = make(sim)
    assert sim.lines() == ["GET_FW_VER", "QUERY_TDD"]
    assert d._rf_mode is CellRFMode.STANDBY


def test_a_mode_reply_naming_no_mode_fails_construction(vornet_sims):
    sim = vornet_sims()
    sim.mode_text = "0,warp"
    with pytest.raises(KeyError):
        make(sim)


def test_a_failed_mode_query_is_handed_back_and_the_mode_kept(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.inject(REFUSE)
    ret = d.getRFMode()
    assert ret.RetCode is not RetCode.OK
    assert d._rf_mode is CellRFMode.TX


# ---- IC mode read-back ------------------------------------------------------------------


@pytest.mark.parametrize("mode, ic", [(CellRFMode.TX, _ICMode.TX), (CellRFMode.STANDBY, _ICMode.STANDBY),
                                      (CellRFMode.RX, _ICMode.RX), (RFMode.RX, _ICMode.RX), (_ICMode.SLEEP, _ICMode.SLEEP)])
def test_a_mode_given_converts_by_name_without_traffic(vornet_sims, mode, ic):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    assert d._getICRFMode(mode) is ic
    assert sim.lines() == []


@pytest.mark.parametrize("slot_bit, line", [(None, "QUERY_TDD"), (3, "QUERY_TDD 3")])
def test_without_a_mode_the_device_is_asked(vornet_sims, slot_bit, line):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    sim.mode_text = "1,Rx"
    assert d._getICRFMode(slot_bit=slot_bit) is _ICMode.RX
    assert sim.lines() == [line]


def test_the_failed_query_is_the_answer_of_the_ic_mode(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.inject(REFUSE)
    ret = d._getICRFMode()
    assert isinstance(ret, RetType) and ret.RetCode is not RetCode.OK


@pytest.mark.parametrize("bad", ["3", 1.5, "0\r\nINIT 15"])
def test_a_slot_bit_is_a_number(vornet_sims, bad):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    with pytest.raises(TypeError):
        d._getICRFMode(slot_bit=bad)
    assert sim.lines() == []


def test_a_mode_without_a_name_raises(vornet_sims):
    with pytest.raises(TypeError):
        make(vornet_sims())._getICRFMode(1)


def test_set_all_gain_phase_checks_the_polarisation_only(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    before = (d._ui_config, d._dev_config)
    assert d.setAllGainPhase(POLARIZATION.DUAL, 1.0, 2.0, 90).RetCode is RetCode.OK
    assert d.setAllGainPhase(POLARIZATION.HORIZON).RetCode is RetCode.OK
    assert (sim.lines(), (d._ui_config, d._dev_config)) == ([], before)
    with pytest.raises(ValueError):
        d.setAllGainPhase(7)


def test_inherited_operations_read_the_mode_from_the_device(vornet_rig):
    r = vornet_rig()
    assert r.ret.RetCode is RetCode.OK
    r.sim.received.clear()
    r.sim.ic_mode = "RX"
    # The Lumo's gain setter asks the mode before anything else.
    ret = r.svc.setIcChannelGain(r.sn, 1, [0.0] * 4, None, POLARIZATION.HORIZON)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert r.sim.lines()[0] == "QUERY_TDD"
    assert r.sim.lines()[1].startswith("CH_MODULE_CTRL 2,")


# ---- bring-up ------------------------------------------------------------------------------


def test_full_bring_up_through_the_service(vornet_rig):
    r = vornet_rig()
    assert r.ret.RetCode is RetCode.OK, r.ret.RetMsg
    assert r.sim.lines() == ["GET_FW_VER", "QUERY_TDD", *BRING_UP]
    for cell, mode in ((CellRFMode.TX, 1), (CellRFMode.RX, 2)):
        assert r.svc.getOperatingConfig(r.sn, cell).RetData == mirror_of(r.sim, mode)
    kit = r.svc.getAAKitInfo(r.sn).RetData
    offsets = {"HORIZON": [180, 0, 0, 180], "VERTICAL": [0, 0, 180, 180]}
    assert (kit["TYPE"], kit["SPACING"], kit["STEERING_H"], kit["STEERING_V"]) == (0, [5, 5], [-60, 60], [60, 60])
    assert (kit["OFFSET_TX"], kit["OFFSET_RX"]) == (offsets, offsets)


def test_bring_up_ends_in_init_ok_with_the_kit_selected(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    assert d._instanceInit(False).RetCode is RetCode.OK
    assert d._dev_state is dev.DevInitState.ST_INIT_OK
    assert d._aakit_mgt._aakit_name == "Vorn2x2"
    assert d._dev_config["TX"] == mirror_of(sim, 1)
    assert d._dev_config["RX"] == mirror_of(sim, 2)


def test_custom_calibration_skips_the_tables_and_still_reads_back(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    assert d._instanceInit(True).RetCode is RetCode.OK
    assert sim.lines() == ["INIT 0", "QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]
    assert (d._dev_state, d._cali_mgt, d._aakit_mgt) == (dev.DevInitState.ST_INIT_OK, None, None)


def test_a_refused_init_sends_no_read_back(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    sim.init_status = 5
    assert d._instanceInit(False).RetCode is RetCode.ERROR_DEV_NOT_INIT
    assert sim.lines() == ["INIT 0"]


def test_a_default_kit_the_store_refuses_stops_the_bring_up(vornet_sims):
    # Eight channels an IC: the kit's four offsets a polarisation no longer fit.
    sim = vornet_sims()
    d = make(sim)
    d._num_channel_per_ic = 8
    sim.received.clear()
    ret = d._instanceInit(False)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_AAKIT, "AAKit field checking failed: ['OFFSET_TX', 'OFFSET_RX']")
    assert (d._dev_state, d._aakit_mgt._aakit_name) == (dev.DevInitState.ST_AAKIT_TABLE, "")
    assert "QUERY_MODULE_CH_CONFIG 1" not in sim.lines()


def test_a_failed_read_back_leaves_the_bring_up_ok(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.config_text[1] = "1,2,3"
    sim.received.clear()
    assert d._instanceInit(False).RetCode is RetCode.OK
    assert sim.lines()[-2:] == ["QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]
    assert d._dev_config["RX"] == mirror_of(sim, 2)


def test_a_read_back_that_raises_fails_the_service_bring_up(vornet_rig):
    r = vornet_rig(config_text={1: "1,x"})
    assert r.ret.RetCode is not RetCode.OK


@pytest.mark.parametrize("dev_type, cls", [("DEV_VORNET_TREVIK", "VornetTrevik"), ("DEV_VORNET_QEMRA", "VornetQemra")])
def test_the_editions_are_built_by_their_types(edition_rig, dev_type, cls):
    module, name = dev.getDevClassInfo(getattr(dev.VYXDevType, dev_type))
    assert (module.__name__, name) == ("orvanta.vyxdev.DevVornet", cls)
    rig = edition_rig(cls)
    assert rig.ret.RetCode is RetCode.OK, rig.ret.RetMsg


# ---- commands and the Lumo's switch queries ------------------------------------------------------


def test_tc_queries_use_the_lumo_operations(vornet_sims):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    sim.tc_switch = 1
    assert d.queryTCEnable().RetData == 1
    ret = d.queryTCConfig()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, sim.tc_config)
    assert sim.lines() == ["QUERY_TC_SWITCH", "QUERY_TC_SWITCH", "QUERY_TC_CONFIG"]


# Registered for scripts, which call them by key; no operation sends them.
@pytest.mark.parametrize("key, command, line", [
    ("_setTCEnable", "ATC_EN", "ATC_EN 1"),
    ("_setChannel", "VIRTUAL_CH_CTRL", "VIRTUAL_CH_CTRL 1"),
    ("_setIcConfig", "CH_IC_CTRL", "CH_IC_CTRL 1"),
    ("_setModuleConfig", "CH_MODULE_CTRL ", "CH_MODULE_CTRL 1"),
    ("_setAllChannel", "ALL_VIRTUAL_CH_CTRL", "ALL_VIRTUAL_CH_CTRL 1"),
])
def test_commands_called_by_key_answer_integers(vornet_sims, key, command, line):
    sim = vornet_sims()
    d = make(sim)
    sim.received.clear()
    sim.add_handlers({command: lambda line: status_byte(5)})
    ret = getattr(d, key)("1")
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 5)
    assert sim.lines() == [line]


def test_the_dual_beam_table_sync_is_refused_before_sending(vornet_rig):
    r = vornet_rig()
    r.sim.received.clear()
    ret = r.svc._syncBeamPatternTable(r.sn, RFMode.TX, 1, 2)
    assert ret.RetCode is RetCode.ERROR_BF_BEAM_FILE
    assert r.sim.lines() == []


def test_the_status_groups(vornet_sims):
    assert [(m.name, m.value, str(m)) for m in _STAT] == [
        ("PRODUCT_ID", 0, "product_id"), ("PRODUCT_VER", 1, "product_ver"), ("PDET", 2, "pdet"),
        ("TEMPERATURE", 3, "temperature"), ("POWER", 4, "power")]
