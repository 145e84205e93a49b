"""RIS controller: construction, the command set and its binary block, module
information and the frequency configuration, against the simulated controller."""

import logging

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.risdevice import RISController
from sim.ris import default_record
from sim.tcp_instrument import connect

RIS_TYPE = dev.VYXDevType.DEV_RIS_CONTROLLER.value
NO_MODULE = "No module information found, please check module connection"

DEFAULT_28G = {
    "module_sn": "RIS-7306184-0300",
    "hw_ver": "v0",
    "fpga_ver": "v0.0.0.0",
    "element_spacing": [5400, 5400],
    "antenna_size": [32, 32],
    "edge_gap_size": [49100, 50500, 49760, 49840],
    "freq_mhz": {"central": 28000, "min": 26000, "max": 30000, "step": 100},
    "features": {"is_enable_findme": False},
}


def controller(sim, timeout=2):
    return RISController("SN1", sim.host, RIS_TYPE, connect(sim, timeout=timeout))


def config(device):
    return device._RISController__freq_config


@pytest.mark.parametrize(
    "fw, hw, modules, sent, serials",
    [
        # Early firmware with the first hardware: the default records, nothing asked.
        ("0.0.0.3", "0.0.0.0", None, False, {"1": "RIS-7306184-0300"}),
        ("0.0.0.5", "0.0.0.0", None, False, {"1": "RIS-7306184-0300"}),
        ("0.0.0.4", "0.0.0.1", None, False, {"1": "RIS-7306184-0310"}),
        # 0.0.0.5 asks, then keeps only the keys and frequencies it was told.
        (
            "0.0.0.5",
            "1.0",
            {"1": default_record(28000, sn="X-1"), "2": default_record(3500, sn="X-2")},
            True,
            {"1": "RIS-7306184-0300", "2": "RIS-7306184-0320"},
        ),
        ("0.0.0.4", "2.0", {"3": default_record(4700, sn="X-3")}, True, {"3": "X-3"}),
        ("0.1.0.6", "0.0.0.0", {"2": default_record(sn="X-2"), "1": default_record(sn="X-1")}, True, {"2": "X-2", "1": "X-1"}),
    ],
)
def test_module_information_by_version(ris_rig, fw, hw, modules, sent, serials):
    rig = ris_rig(fw=fw, hw=hw, modules=modules)
    assert rig.ret.RetCode is RetCode.OK, rig.ret.RetMsg
    assert rig.sim.lines() == ["GET_FW_VER", "GET_HW_VER"] + (["GET_FE_INFO"] if sent else [])
    ret = rig.svc.getRISModuleInfo(rig.sn)
    assert ret.RetCode is RetCode.OK
    # The reply's order of modules is kept.
    assert {k: v["module_sn"] for k, v in ret.RetData.items()} == serials
    assert list(ret.RetData) == list(serials)


def test_default_record_and_its_configuration(ris_sims):
    d = controller(ris_sims(fw="0.0.0.3", hw="0.0.0.0"))
    info = d.getRISModuleInfo().RetData
    assert info == {"1": DEFAULT_28G}
    assert list(info["1"]) == list(DEFAULT_28G)
    assert config(d)["1"] == {
        "module_sn": "RIS-7306184-0300",
        "freq_hz": 2.8e10,
        "hw_ver": "v0",
        "fpga_ver": "v0.0.0.0",
        "element_spacing": [5.4, 5.4],
        "antenna_size": [32, 32],
        "driver_size": [32, 32],
        "edge_gap_size": [49.1, 50.5, 49.76, 49.84],
    }
    assert d._RISController__pattern == {"1": [[0] * 32 for _ in range(32)]}


def test_the_4700_default_configuration(ris_sims):
    d = controller(ris_sims(fw="0.0.0.4", hw="0.0.0.1"))
    assert config(d)["1"]["edge_gap_size"] == [50.18, 51.82, 51.59, 50.41]
    assert d.getRISModuleInfo().RetData["1"]["freq_mhz"] == {"central": 4700, "min": 4200, "max": 5200, "step": 100}
    assert d._RISController__pattern == {"1": [[0] * 16 for _ in range(16)]}


@pytest.mark.parametrize("hw_ver, text, findme", [("1.0", "v1.0", True), ("1.0.0", "v1.0.0", False), (0, "v0", False)])
def test_reported_hardware_version_and_find_me(ris_sims, hw_ver, text, findme):
    d = controller(ris_sims(fw="0.1.0.6", modules={"1": default_record(hw_ver=hw_ver, fpga_ver="2.1.0.0")}))
    record = d.getRISModuleInfo().RetData["1"]
    assert (record["hw_ver"], record["fpga_ver"], record["features"]) == (text, "v2.1.0.0", {"is_enable_findme": findme})
    assert "freq" not in record and "driver_size" not in record


@pytest.mark.parametrize("reply", ["{}", "[]", "null", "''"])
def test_a_reply_without_modules(ris_sims, reply):
    sim = ris_sims(fw="0.1.0.6")
    d = controller(sim)
    before = config(d)
    sim.fe_info = reply
    ret = d.getRISModuleInfo()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_RIS_MODULE, NO_MODULE)
    assert config(d) == before


def test_older_firmware_with_other_hardware_has_no_modules(ris_sims):
    sim = ris_sims(fw="0.0.0.3", hw="2.0")
    d = controller(sim)
    ret = d.getRISModuleInfo()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_RIS_MODULE, NO_MODULE)
    assert "GET_FE_INFO" not in sim.lines()
    assert config(d) == {}


def test_a_faulty_record_leaves_the_configuration_whole(ris_sims):
    sim = ris_sims(fw="0.1.0.6", modules={"1": default_record(), "2": default_record(3500)})
    d = controller(sim)
    before = config(d)
    broken = default_record(4700)
    del broken["antenna_size"]
    sim.modules = {"3": default_record(), "4": broken}
    with pytest.raises(KeyError):
        d.getRISModuleInfo()
    assert config(d) == before
    assert d._validateModuleNumber(2).RetCode is RetCode.OK
    assert d._validateModuleNumber(3).RetCode is RetCode.ERROR_INVALID_PARAMETER


def test_single_quoted_reply_of_four_modules_near_the_reply_limit(ris_sims):
    modules = {str(k): default_record(sn=f"RIS-MODULE-SERIAL-{k:04d}-ABCDEFGH", fpga_ver="10.20.30.40") for k in range(1, 5)}
    sim = ris_sims(fw="0.1.0.6", modules=modules)
    assert 900 < len(str(modules)) + 2 <= 1024 and "'" in str(modules)
    d = controller(sim)
    assert list(d.getRISModuleInfo().RetData) == ["1", "2", "3", "4"]
    assert list(d._RISController__pattern) == ["1", "2", "3", "4"]


def test_construction_logs(ris_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    controller(ris_sims(fw="0.1.0.6", modules={"1": default_record(), "2": default_record(4700)}))
    texts = [r.getMessage() for r in caplog.records if r.name == "Dev.SN1"]
    assert texts[0] == "[SN1] risdevice init"
    i = texts.index("[SN1] RIS controller: HW:v0.0.0, FW: v0.1.0.6")
    assert texts[i + 1 : i + 3] == ["[SN1] \t-[1] 28.0 GHz", "[SN1] \t-[2] 4.7 GHz"]


@pytest.mark.parametrize("fw, hw, modules, shown", [
    # The default record as built, its integer hardware version and its sizes still in.
    ("0.0.0.3", "0.0.0.0", None, {"1": default_record(sn="RIS-7306184-0300", hw_ver=0, fpga_ver="0.0.0.0")}),
    # 0.0.0.5 shows the default record of the reported frequency, not the report.
    ("0.0.0.5", "1.0", {"2": default_record(3500, sn="X-2")},
     {"2": default_record(3500, sn="RIS-7306184-0320", hw_ver=0, fpga_ver="0.0.0.0")}),
    ("0.1.0.6", "0.0.0.0", {"3": default_record(4700, sn="X-3"), "1": default_record(sn="X-1", hw_ver="1.0.0")},
     {"3": default_record(4700, sn="X-3"), "1": default_record(sn="X-1", hw_ver="1.0.0")}),
])
def test_module_information_is_logged_before_it_is_normalised(ris_sims, caplog, fw, hw, modules, shown):
    d = controller(ris_sims(fw=fw, hw=hw, modules=modules))
    caplog.set_level(logging.INFO, logger="Dev.SN1")
    caplog.clear()
    assert d.getRISModuleInfo().RetCode is RetCode.OK
    # The map as the host writes it, in the reply's order.
    assert [(r.levelno, r.getMessage()) for r in caplog.records if "mymod" in r.getMessage()] == [
        (logging.INFO, "[SN1] mymod: " + repr(shown))]


def test_a_failed_hardware_query_leaves_a_controller_without_modules(ris_sims, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN1")
    sim = ris_sims(fw="0.1.0.6")
    sim.refuse["GET_HW_VER"] = True
    d = controller(sim)
    assert sim.lines() == ["GET_FW_VER", "GET_HW_VER"]
    assert config(d) == {} and d._RISController__pattern == {}
    errors = [r for r in caplog.records if r.name == "Dev.SN1" and r.levelno == logging.ERROR]
    assert len(errors) == 1 and "HW version" in errors[0].getMessage()


def test_a_failed_firmware_query_goes_on_with_the_base_version(ris_sims):
    sim = ris_sims(fw="0.1.0.6", hw="0.0.0.0")
    sim.refuse["GET_FW_VER"] = True
    d = controller(sim)
    assert str(d._fw_ver) == "v0"
    # Firmware 0 and hardware 0.0.0.0: the default module, nothing asked.
    assert sim.lines() == ["GET_FW_VER", "GET_HW_VER"] and list(config(d)) == ["1"]


def test_four_part_firmware_keeps_its_last_zero(ris_sims):
    assert str(controller(ris_sims(fw="1.0.0.0"))._fw_ver) == "v1.0.0.0"


def test_construction_takes_positions_only(ris_sims):
    sim = ris_sims()
    with pytest.raises(TypeError):
        RISController("SN1", sim.host, RIS_TYPE, connection=connect(sim))


# ---- command set ---------------------------------------------------------------

RIS_KEYS = [
    "_querySN", "_qFWVer", "_qHWVer", "_qIPMode", "_setIPMode", "_qSubnetMsk", "_setSubnetMsk", "_qGateway",
    "_setGateway", "_getModuleInfo", "_getRISchannel", "_setRISchannel", "_getPatternDirect", "_setPatternDirect",
    "_getPatternIdPtr", "_setPatternIdPtr", "_getPatternIdData", "_setPatternIdData", "_getLoadedId",
    "_loadPatternId", "_eraseAllPattern", "_getExtSpi", "_setExtSpi", "_setFindMe",
]


def test_command_table(ris_sims):
    d = controller(ris_sims())
    table = d._cmd_list
    assert set(table) == set(RIS_KEYS) | {"_qMAC", "_queryStaticIP", "_qLoaderVer", "_setDFUMode"}
    assert table["_setPatternIdData"][0] == b"SET_PATTERN_ID_DATA"
    assert [table[k][0] for k in ("_querySN", "_qFWVer", "_qHWVer")] == ["GET_SN", "GET_FW_VER", "GET_HW_VER"]
    assert str(table["_setGateway"][1]).endswith("RSP_INT") and str(table["_setSubnetMsk"][1]).endswith("RSP_STRING")
    assert d._dfu_support is True


# ---- the binary block ---------------------------------------------------------------


@pytest.mark.parametrize("rows, prefix", [(0, b"#10"), (1, b"#14"), (3, b"#212"), (25, b"#3100"), (32, b"#3128")])
def test_block_framing(ris_sims, rows, prefix):
    sim = ris_sims()
    d = controller(sim)
    words = [(0x0D0A0D0A + i) for i in range(rows)]  # the data holds CR LF
    assert d._RISController__sendCMDBytes("SET_PATTERN_DIRECT", words).RetCode is RetCode.OK
    assert sim.received_bytes[-1] == b"SET_PATTERN_DIRECT " + prefix + b"".join(w.to_bytes(4, "little") for w in words)
    assert sim.blocks[-1] == ("SET_PATTERN_DIRECT", words)


def test_block_of_the_worked_example_and_its_ending(ris_sims):
    sim = ris_sims()
    d = controller(sim)
    d._RISController__sendCMDBytes("SET_PATTERN_DIRECT", [5, 256, 4294967295])
    assert sim.received_bytes[-1].endswith(b"#212\x05\x00\x00\x00\x00\x01\x00\x00\xff\xff\xff\xff")
    assert d._RISController__row_bytes == 4.0 and d._RISController__size == 32


@pytest.mark.parametrize("payload, error", [([-1], ValueError), ([4294967296], ValueError), ([1.5], TypeError), ((1,), TypeError)])
def test_block_refuses_what_does_not_pack(ris_sims, payload, error):
    sim = ris_sims()
    d = controller(sim)
    sent = len(sim.lines())
    with pytest.raises(error):
        d._RISController__sendCMDBytes("SET_PATTERN_DIRECT", payload)
    assert len(sim.lines()) == sent


def test_block_header_with_a_line_break_is_refused(ris_sims):
    sim = ris_sims()
    d = controller(sim)
    sent = len(sim.lines())
    ret = d._RISController__sendCMDBytes("SET_PATTERN_DIRECT\r\nERASE_PATTERN_ROM", [1])
    assert ret.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert len(sim.lines()) == sent


# ---- module numbers, default records and patterns ---------------------------------------


def test_module_numbers_are_those_configured(ris_sims, caplog):
    d = controller(ris_sims(fw="0.1.0.6", modules={"1": default_record(), "3": default_record()}))
    assert d._validateModuleNumber(3).RetCode is RetCode.OK
    ret = d._validateModuleNumber(2)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid module number: 2.")
    assert "[SN1] Invalid module number: 2." in [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]


def test_default_module_records(ris_sims, caplog):
    d = controller(ris_sims())
    assert d._createDefaultModuleInfo(28000.0)["1"]["freq"] == 28000
    assert type(d._createDefaultModuleInfo(28000.0)["1"]["freq"]) is int
    assert d._createDefaultModuleInfo(4700, False)["module_sn"] == "RIS-7306184-0310"
    assert d._createDefaultModuleInfo(26000) is None
    assert "[SN1] Not support create module info for this freq:26000MHz!" in [r.getMessage() for r in caplog.records]


def test_default_patterns_are_separate_rows(ris_sims):
    d = controller(ris_sims())
    p = d._RISController__getDefaultPattern([16, 32])
    assert p == [[0] * 32 for _ in range(16)]
    p[0][0] = 1
    assert p[1][0] == 0


def test_update_config_changes_the_callers_map(ris_sims):
    d = controller(ris_sims())
    info = {"5": default_record(3500)}
    assert d._updateFreqConfig(info) is None
    assert "freq" not in info["5"] and info["5"]["freq_mhz"]["max"] == 3600
    assert list(config(d)) == ["5"]
    assert d._update_features_config(info) is info and info["5"]["features"] == {"is_enable_findme": True}
