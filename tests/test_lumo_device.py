"""The Lumo class: construction, command table, layout, the module's
enumerations and the table-store operations it publishes."""

import inspect
import logging

import pytest

import orvanta.vyxdev.DevLumo as L
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.emptying import emptied_while_read
from sim.lumo import make_lumo
from sim.tcp_instrument import REFUSE

LUMO_COMMANDS = {
    "_initBF": ("INIT 0", RspType.RSP_INT),
    "_setDFUMode": ("IAPEnable 1", RspType.RSP_INT),
    "_queryTCEnable": ("QUERY_TC_SWITCH", RspType.RSP_INT),
    "_queryTCConfig": ("QUERY_TC_PARAMS", RspType.RSP_STRING),
    "_queryTDBS": ("QUERY_TDBS_SWITCH", RspType.RSP_BOOL),
    "_queryFBS": ("QUERY_FBS_SWITCH", RspType.RSP_BOOL),
    "_queryExtSPI": ("QUERY_ExternalSPI?", RspType.RSP_BOOL),
    "_setExtSPI": ("ExternalSPI:EN_", RspType.RSP_INT),
    "_setFastBeamMode": ("FAST_BEAM_MODE_", RspType.RSP_INT),
}


def messages(caplog, sn="SN1"):
    return [r.getMessage() for r in caplog.records if r.name == f"Dev.{sn}"]


@pytest.mark.parametrize(
    "enum, values",
    [
        (L._ICMode, {"STANDBY": 0, "TX": 1, "RX": 2, "SLEEP": 3}),
        (L.TCField, {"TXC": 0, "TXQ": 1, "RXC": 2, "RXQ": 3}),
        (L._ChField, {"DISABLE": 0, "PHASE": 1, "GAIN": 2, "COM_STEP": 3}),
    ],
)
def test_enumerations_iterate_in_value_order_and_are_not_integers(enum, values):
    assert [(m.name, m.value) for m in enum] == list(values.items())
    assert all(not isinstance(m, int) for m in enum)


def test_channel_fields_print_as_their_bare_names():
    assert [str(f) for f in L._ChField] == ["DISABLE", "PHASE", "GAIN", "COM_STEP"]
    assert str(L._ICMode.SLEEP) != "SLEEP"


def test_construction_asks_the_firmware_version_and_logs_it(lumo_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    sim = lumo_sims(fw_version="v1.2.10")
    d = make_lumo(sim)
    assert sim.lines() == ["GET_FW_VER"]
    assert str(d._fw_ver) == "v1.2.10"
    assert messages(caplog) == ["[SN1] DevLumo init", "[SN1] FW: v1.2.10"]


def test_a_refused_firmware_query_keeps_the_base_version_and_still_logs(lumo_sims, caplog):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    sim = lumo_sims()
    sim.inject(REFUSE)
    d = make_lumo(sim)
    assert d._fw_ver == VER("0")
    assert messages(caplog)[-1] == f"[SN1] FW: {d._fw_ver}"


class FirmwareAnswersText(L.Lumo):
    def queryFWVer(self):
        return "1.2.3"


def test_a_hook_override_that_returns_no_result(lumo_sims):
    with pytest.raises(TypeError, match=r"queryFWVer\(\)'s result must be RetType, not str"):
        make_lumo(lumo_sims(), cls=FirmwareAnswersText)


def test_construction_defaults(lumo_sims):
    d = make_lumo(lumo_sims())
    assert (d._cali_mgt, d._aakit_mgt, d._beam_mgt) == (None, None, None)
    assert d._supportDevTypes == {}
    assert (d._freq, d._aakit_name, d._rf_mode) == (28, "", None)
    assert d._dfu_support is True
    layout = (d._num_board, d._num_ic_per_board, d._num_channel_per_ic, d._num_channel_per_row, d._num_polarization)
    assert layout == (1, 1, 4, 4, 1)
    assert (d._beam_storage_limit, d._beam_saving_count) == (64, 2)
    assert (d._ic_order, d._chain_ic_map) == ([0], [])
    assert (d._TC_config_defalut, d._TC_config, d._dev_config, d._ui_config) == ([], [], {}, {})
    assert (d._pre_load_table, d._load_beam_table, d._is_custom_calibration) == (False, True, False)


def test_command_table_adds_the_lumo_keys_in_order(lumo_sims):
    d = make_lumo(lumo_sims())
    table = dict(d._cmd_list.items())
    assert {k: table[k] for k in LUMO_COMMANDS} == LUMO_COMMANDS
    # _setDFUMode is replaced where the base put it; the others follow in order.
    assert list(table)[-8:] == [k for k in LUMO_COMMANDS if k != "_setDFUMode"]
    assert list(table).index("_setDFUMode") < list(table).index("_initBF")


@pytest.mark.parametrize(
    "key, arg, line",
    [
        ("_initBF", None, "INIT 0"),
        ("_setFastBeamMode", True, "FAST_BEAM_MODE_1"),
        ("_setExtSPI", False, "ExternalSPI:EN_0"),
        ("_queryFBS", None, "QUERY_FBS_SWITCH"),
    ],
)
def test_keys_are_called_like_operations(lumo_sims, key, arg, line):
    sim = lumo_sims()
    d = make_lumo(sim)
    ret = getattr(d, key)() if arg is None else getattr(d, key)(arg)
    assert ret.RetCode is RetCode.OK
    assert sim.lines()[-1] == line


@pytest.mark.parametrize(
    "boards, ics, channels, counts",
    [((1, 1, 4), None, None, (1, 4, 4)), ((4, 1, 4), None, None, (4, 16, 4)), ((2, 3, 8), None, None, (2, 48, 24))],
)
def test_layout_counts(lumo_sims, caplog, boards, ics, channels, counts):
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    d = make_lumo(lumo_sims())
    d._num_board, d._num_ic_per_board, d._num_channel_per_ic = boards
    assert (d.getBoardCount().RetData, d.getChannelCount().RetData, d.getChannelCount(inBoard=True).RetData) == counts
    # inBoard is taken by its truth value.
    assert [d.getChannelCount(v).RetData for v in (1, "yes", 0, [])] == [counts[2], counts[2], counts[1], counts[1]]
    assert d._getRFLayout() == boards
    assert messages(caplog)[-1] == "[SN1] RF layout: {} * {} * {}".format(*boards)
    # The IC order stays what construction computed.
    assert d._ic_order == [0]


@pytest.mark.parametrize("name", ["_chain_ic_map", "_ic_order"])
def test_layout_lists_are_read_as_given_when_reading_them_empties_them(lumo_sims, name):
    d = make_lumo(lumo_sims())
    setattr(d, name, emptied_while_read(2, 3))
    assert getattr(d, name) == [1, 2, 3]


def test_forwarders_carry_the_store_operations_signatures():
    # Parameters, defaults and types as the store's bound operation declares
    # them; the docstring is the store's without the signature nanobind opens
    # it with, which help() would otherwise show a second time.
    for _, store, names in L.proxy_methods:
        for name in names:
            signature, doc, defaults = getattr(store, name).__nb_signature__[0]
            for i, default in enumerate(defaults or ()):
                signature = signature.replace(f"\\{i}", repr(default), 1)
            forwarder = getattr(L.Lumo, name)
            assert forwarder.__name__ == name
            assert f"def {name}{inspect.signature(forwarder)}" == signature
            assert forwarder.__doc__ == doc and not doc.startswith(name)
    assert str(inspect.signature(L.Lumo.getAAKitList)) == (
        "(self, force_refresh: bool = False, callback: collections.abc.Callable[..., object] | None = None)"
        " -> orvanta.VYXUtils.RetType")
    assert [(a, names) for a, _, names in L.proxy_methods] == [
        ("_cali_mgt", ["getFrequencyList", "checkCaliTableLocation", "queryCaliTableVer", "getDR", "getCOMDR", "getELEDR"]),
        ("_aakit_mgt", ["getAAKitList", "getAAKitInfo", "setAAKitInfo", "deleteAAKitInfo", "saveAAKitFile"]),
        ("_beam_mgt", ["getBeamIdStorage", "getBeamPattern", "setBeamPattern"]),
    ]


@pytest.mark.parametrize("name, args", [("getDR", ()), ("getAAKitList", ()), ("getBeamPattern", (RFMode.TX, 1))])
def test_a_forwarded_call_without_its_store_raises_naming_the_operation(lumo_sims, name, args):
    d = make_lumo(lumo_sims())
    with pytest.raises(AttributeError, match=name):
        getattr(d, name)(*args)


def test_through_the_service_a_missing_store_is_the_dispatch_error(lumo_sims, workdir):
    sim = lumo_sims()
    service = OrvantaService(working_root=str(workdir))
    ret = service.initDev("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    ret = service.getBeamPattern("SN1", RFMode.TX, 1)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, "Exception from calling: getBeamPattern")
    assert service.getBoardCount("SN1").RetData == 1
    service.DeInitDev("SN1")


@pytest.mark.parametrize("call", [lambda d: d.getDR(), lambda d: d.selectAAKit("K"), lambda d: d._loadAAKitTable(True)])
def test_custom_calibration_refuses_guarded_operations(lumo_sims, call):
    sim = lumo_sims()
    d = make_lumo(sim)
    d._is_custom_calibration = True
    ret = call(d)
    assert ret.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert sim.lines() == ["GET_FW_VER"]
    assert d._aakit_mgt is None


def test_layout_attributes_are_copies_at_the_boundary(lumo_sims):
    d = make_lumo(lumo_sims())
    order = d._ic_order
    order.append(5)
    assert d._ic_order == [0]
    d._supportDevTypes = {dev.VYXDevType.DEV_SARN_28A: 8}
    assert d._supportDevTypes == {dev.VYXDevType.DEV_SARN_28A: 8}
