"""Lumo temperature compensation and temperature read-back."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from sim.lumo import make_lumo
from sim.tcp_instrument import REFUSE


def layout(d, chains, order=None):
    d._chain_ic_map = chains
    if order is not None:
        d._ic_order = order
    return d


def messages(caplog, level=None):
    return [r.getMessage() for r in caplog.records if r.name == "Dev.SN1" and (level is None or r.levelno == level)]


# ---- default configuration ----------------------------------------------------------


@pytest.mark.parametrize(
    "chains, default",
    [([1], [[[8, 6, 2, 11]]]), ([4], [[[8, 6, 2, 11]] * 4]), ([2, 1], [[[8, 6, 2, 11]] * 2, [[8, 6, 2, 11]]]), ([], [])],
)
def test_default_has_one_entry_per_ic(lumo_sims, chains, default):
    d = layout(make_lumo(lumo_sims()), chains)
    d._constructDefaultTC([8, 6, 2, 11])
    assert d._TC_config_defalut == default


def test_default_entries_are_independent_and_calls_append(lumo_sims):
    d = layout(make_lumo(lumo_sims()), [4])
    d._constructDefaultTC([8, 6, 2, 11])
    d._instanceInit(True)
    config = d._TC_config
    config[0][1][0] = 30
    d._TC_config = config
    assert d._TC_config[0] == [[8, 6, 2, 11], [30, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11]]
    # Bring-up started from a copy: the default is as built.
    assert d._TC_config_defalut == [[[8, 6, 2, 11]] * 4]
    d._constructDefaultTC([1, 2, 3, 4])
    assert len(d._TC_config_defalut) == 2


# ---- writing the configuration ------------------------------------------------------


@pytest.mark.parametrize(
    "switch, chains, order, lines",
    [
        (0, [1], None, ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,6,2,11"]),
        (1, [1], None, ["QUERY_TC_SWITCH"]),
        (2, [1], None, ["QUERY_TC_SWITCH"]),
        (0, [], None, ["QUERY_TC_SWITCH"]),
        (0, [1, 1], None, ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,6,2,11", "TC_MODULE_CTRL_ 1,1,8,6,2,11"]),
        (0, [4], [3, 2, 1, 0],
         ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 4,0,4,4,4,4,3,3,3,3,2,2,2,2,1,1,1,1"]),
    ],
)
def test_check_writes_every_chain_only_when_dynamic_compensation_is_off(lumo_sims, switch, chains, order, lines):
    sim = lumo_sims()
    sim.tc_switch = switch
    d = layout(make_lumo(sim), chains, order)
    if order:
        d._TC_config = [[[1] * 4, [2] * 4, [3] * 4, [4] * 4]]
    else:
        d._constructDefaultTC([8, 6, 2, 11])
        d._TC_config = d._TC_config_defalut
    ret = d._checkTCConfig()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines()[1:] == lines


def test_a_refused_chain_stops_the_check(lumo_sims, caplog):
    sim = lumo_sims()
    sim.status["TC_MODULE_CTRL_ "] = 3
    d = layout(make_lumo(sim), [1, 1])
    d._constructDefaultTC([8, 6, 2, 11])
    d._TC_config = d._TC_config_defalut
    ret = d._checkTCConfig()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, "[SN1] SetTC(): RetCode.OK:3")
    assert sim.lines()[1:] == ["QUERY_TC_SWITCH", "TC_MODULE_CTRL_ 1,0,8,6,2,11"]
    assert messages(caplog, logging.ERROR)[-1] == "[SN1] SetTC(): RetCode.OK:3"


@pytest.mark.parametrize(
    "prepare, chain",
    [
        (lambda d, sim: None, 1),  # no such chain
        (lambda d, sim: setattr(d, "_TC_config", []), 0),  # no entry for the chain
        (lambda d, sim: sim.inject(REFUSE), 0),  # the send failed: no status
    ],
)
def test_chain_write_failures_are_tc_errors(lumo_sims, caplog, prepare, chain):
    sim = lumo_sims()
    d = layout(make_lumo(sim), [1])
    d._constructDefaultTC([8, 6, 2, 11])
    d._TC_config = d._TC_config_defalut
    prepare(d, sim)
    ret = d._setTCChainConfig(chain)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, "SetTC exception")
    record = [r for r in caplog.records if r.name == "Dev.SN1"][-1]
    assert record.getMessage() == "[SN1] SetTC exception" and record.exc_info


def test_dual_polarisation_models_write_nothing(lumo_sims):
    sim = lumo_sims()
    d = layout(make_lumo(sim), [1])
    d._num_polarization = 2
    assert d._setTCChainConfig(0).RetCode is RetCode.OK
    assert d._setTCChainConfig(5).RetCode is RetCode.OK
    assert sim.lines() == ["GET_FW_VER"]


def test_chain_index_is_a_number(lumo_sims):
    sim = lumo_sims()
    d = layout(make_lumo(sim), [1])
    d._TC_config = [[[8, 6, 2, 11]]]
    assert d._setTCChainConfig(0.9).RetCode is RetCode.OK  # truncated to chain 0
    with pytest.raises(TypeError):
        d._setTCChainConfig("0")


# ---- reading it back ----------------------------------------------------------------


def test_query_enable_logs_the_switch(lumo_sims, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    sim = lumo_sims()
    sim.tc_switch = 1
    d = make_lumo(sim)
    assert d.queryTCEnable().RetData == 1
    assert messages(caplog)[-1] == "[SN1] Query TC enable: 1"
    sim.inject(REFUSE)
    ret = d.queryTCEnable()
    assert ret.RetCode is not RetCode.OK
    assert messages(caplog, logging.ERROR)[-1] == f"[SN1] Query TC enable failed: {ret.RetMsg}"


@pytest.mark.parametrize(
    "chains, order, reply, config",
    [
        ([1], None, "1,2,3,4", [[[1, 2, 3, 4]]]),
        ([1], None, " 1, -2 ,3,4,99,98", [[[1, -2, 3, 4]]]),  # blanks allowed, extra values ignored
        ([4], [3, 2, 1, 0], ",".join(str(v) for v in range(16)),
         [[[12, 13, 14, 15], [8, 9, 10, 11], [4, 5, 6, 7], [0, 1, 2, 3]]]),
        ([], None, "1,2,3,4", []),
    ],
)
def test_query_config_with_dynamic_compensation_stores_the_reply(lumo_sims, chains, order, reply, config):
    sim = lumo_sims()
    sim.tc_switch = 1
    sim.tc_params = reply
    d = layout(make_lumo(sim), chains, order)
    d._constructDefaultTC([0, 0, 0, 0])
    d._TC_config = d._TC_config_defalut
    ret = d.queryTCConfig()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, config)
    assert d._TC_config == config
    assert sim.lines()[1:] == ["QUERY_TC_SWITCH", "QUERY_TC_PARAMS"]


def test_an_empty_configuration_reply_is_not_supported():
    """Over the web bridge a device without the query answers empty text."""
    from orvanta.VYXCommService import _webConn
    from orvanta.VYXUtils import RetType
    from orvanta.vyxdev.DevLumo import Lumo
    from sim.web_host import WebHost

    host = WebHost()
    host.replies = [RetType(RetCode.OK, None, "v1.2.10"), RetType(RetCode.OK, None, 1), RetType(RetCode.OK, None, "")]
    d = layout(Lumo("SN1", "127.0.0.1", dev.VYXDevType.DEV_LUMO.value, _webConn("SN1", host, "client")), [1])
    d._TC_config = [[[8, 6, 2, 11]]]
    ret = d.queryTCConfig()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, "Device not support this command")
    assert d._TC_config == [[[8, 6, 2, 11]]]


def test_query_config_without_dynamic_compensation_answers_the_held_one(lumo_sims):
    sim = lumo_sims()
    d = layout(make_lumo(sim), [1])
    d._TC_config = [[[8, 6, 2, 11]]]
    assert d.queryTCConfig().RetData == [[[8, 6, 2, 11]]]
    assert sim.lines()[1:] == ["QUERY_TC_SWITCH"]


@pytest.mark.parametrize("reply, error", [("1,2,3", IndexError), ("1,x,3,4", ValueError), ("1,2.5,3,4", ValueError)])
def test_an_unreadable_reply_raises_and_stores_nothing(lumo_sims, reply, error):
    sim = lumo_sims()
    sim.tc_switch = 1
    sim.tc_params = reply
    d = layout(make_lumo(sim), [1])
    d._TC_config = [[[8, 6, 2, 11]]]
    with pytest.raises(error):
        d.queryTCConfig()
    assert d._TC_config == [[[8, 6, 2, 11]]]


def test_dual_polarisation_query_changes_nothing(lumo_sims):
    """The reply is handed over as text: four values per IC would overwrite
    the groups a dual-polarisation entry holds per polarisation."""
    sim = lumo_sims()
    sim.tc_switch = 1
    d = layout(make_lumo(sim), [1])
    d._num_polarization = 2
    d._TC_config = [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]
    ret = d.queryTCConfig()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, sim.tc_params)
    assert d._TC_config == [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]
    assert sim.lines()[1:] == ["QUERY_TC_SWITCH", "QUERY_TC_PARAMS"]


# ---- temperature read-back ---------------------------------------------------------


def test_one_ic_read_back_with_its_detectors_logged(lumo_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    sim = lumo_sims()
    d = layout(make_lumo(sim), [1])
    ret = d.getTemperatureADC()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [812])
    assert sim.lines()[1:] == ["MODULE_READBACK:M0"]
    assert messages(caplog)[-6:] == [
        "[SN1] TC: 812,3,4,5,6",
        "[SN1] temp_sense: 812",
        "[SN1] pdet1: 3",
        "[SN1] pdet2: 4",
        "[SN1] pdet3: 5",
        "[SN1] pdet4: 6",
    ]


@pytest.mark.parametrize(
    "chains, order, replies, result",
    [
        ([4], [3, 2, 1, 0], {0: ",".join(str(v) for v in range(100, 120))}, [115, 110, 105, 100]),
        ([1, 1], None, {0: " 7,0,0,0,0\r\n", 1: "9, 1,1,1,1"}, [7, 9]),
        ([], None, {}, []),
    ],
)
def test_read_back_of_several_ics(lumo_sims, chains, order, replies, result):
    sim = lumo_sims()
    sim.readback = replies
    d = layout(make_lumo(sim), chains, order)
    ret = d.getTemperatureADC()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, result)
    assert sim.lines()[1:] == [f"MODULE_READBACK:M{c}" for c in range(len(chains))]


@pytest.mark.parametrize("fields", [19, 21])
def test_a_reply_of_the_wrong_length_is_not_supported(lumo_sims, fields):
    sim = lumo_sims()
    sim.readback = {0: "1,1,1,1,1", 1: ",".join(["1"] * fields)}
    d = layout(make_lumo(sim), [1, 4])
    ret = d.getTemperatureADC()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (
        RetCode.ERROR_METHOD_NOT_SUPPORT,
        "Device not support this command due to invalid response count",
        None,
    )


@pytest.mark.parametrize(
    "reply, order, error",
    [
        ("812,3,x,5,6", [0], ValueError),
        ("812,3,4,5,6", [1], IndexError),
        ("812,3,4,5,6", [-1], IndexError),  # an order entry before the reply's first group
    ],
)
def test_an_unreadable_read_back_raises(lumo_sims, reply, order, error):
    sim = lumo_sims()
    sim.readback = {0: reply}
    d = layout(make_lumo(sim, timeout=0.2), [1], order)
    with pytest.raises(error):
        d.getTemperatureADC()


@pytest.mark.parametrize(
    "call, lines",
    [
        # The switch answers on; the configuration query is refused.
        (lambda d: d.queryTCConfig(), ["QUERY_TC_SWITCH", "QUERY_TC_PARAMS"]),
        # The first chain answers, the second is refused: nothing gathered is handed back.
        (lambda d: d.getTemperatureADC(), ["MODULE_READBACK:M0", "MODULE_READBACK:M1"]),
    ],
    ids=["queryTCConfig", "getTemperatureADC"],
)
def test_a_failed_exchange_is_the_answer(lumo_sims, call, lines):
    sim = lumo_sims()
    sim.tc_switch = 1
    d = layout(make_lumo(sim), [1, 1])
    d._TC_config = [[[8, 6, 2, 11]], [[8, 6, 2, 11]]]
    sim.inject(None, REFUSE)
    ret = call(d)
    refused = f"Wrong response(0xFF), please check cmd:{lines[-1]} is valid or not"
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_SEND_CMD, refused, None)
    assert sim.lines()[1:] == lines
    assert d._TC_config == [[[8, 6, 2, 11]], [[8, 6, 2, 11]]]


def test_a_read_back_error_through_the_service_is_the_dispatch_error(lumo_sims, workdir):
    from orvanta.OrvantaService import OrvantaService

    lumo = dev.VYXDevType.DEV_LUMO.value
    sim = lumo_sims()
    dev._registerDevClass(lumo, "sim.lumo", "LazyLumo")  # one chain of one IC
    try:
        svc = OrvantaService(working_root=str(workdir))
        assert svc.initDev("SN1", sim.host, lumo).RetCode is RetCode.OK
        assert svc.getTemperatureADC("SN1").RetData == [812]
        sim.readback = {0: "812,3,x,5,6"}
        ret = svc.getTemperatureADC("SN1")
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getTemperatureADC")
        svc.DeInitDev("SN1")
    finally:
        dev._unregisterDevClass(lumo)
