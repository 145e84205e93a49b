"""The RIS controller's rows of the GIL test (see sim.gil), on the LAN
simulator answering as a controller of firmware 1.2.11 with one 28 GHz
module of hardware 1.0; the RD tool on the same simulator. Construction
already talks to the instrument, so lines count from after it."""

import orvanta.ptngen as ptngen
import orvanta.vyxdev.device as dev
from orvanta.vyxdev.risdevice import RISController, RISRdtool
from sim.gil import GilRows, lan_device, lines_from_now
from sim.ris import default_record, words_of

INC = {"angle": (10, 0), "distance": 0.5}
REF = {"angle": (30, 45), "distance": 1.0}
ZERO_WORDS = "SET_PATTERN " + ",".join(["0"] * 32)
# A memory pattern of printable bytes: the shared simulator reads lines.
MEMORY = "41" * 128


def _angle_words():
    cfg = {
        "freq_hz": 2.8e10,
        "element_spacing": [5.4, 5.4],
        "antenna_size": [32, 32],
        "edge_gap_size": [49.1, 50.5, 49.76, 49.84],
        "module_mn": (1, 1),
        "incident": INC,
        "reflection": REF,
    }
    return "SET_PATTERN " + ",".join(str(w) for w in words_of(ptngen.calc_numpy(cfg)[0]))


RIS = {
    "_RISController__sendCMDBytes": (
        lambda d: d._RISController__sendCMDBytes("SET_PATTERN_DIRECT", [5]),
        "SET_PATTERN_DIRECT #14\x05\x00\x00\x00",
    ),
    "_createDefaultModuleInfo": (lambda d: d._createDefaultModuleInfo(), None),
    "_updateFreqConfig": (lambda d: d._updateFreqConfig({"1": default_record()}), None),
    "_update_features_config": (lambda d: d._update_features_config({"1": default_record()}), None),
    "getRISModuleInfo": (lambda d: d.getRISModuleInfo(), "GET_FE_INFO"),
    "_validateModuleNumber": (lambda d: d._validateModuleNumber(1), None),
    "_RISController__getDefaultPattern": (lambda d: d._RISController__getDefaultPattern([2, 2]), None),
    "_RISController__scalePattern": (lambda d: d._RISController__scalePattern([[1]], [1, 2], 32), None),
    "_RISController__traverse_list": (lambda d: d._RISController__traverse_list([2, [1]]), None),
    "hexPatternToIntMatrix": (lambda d: d.hexPatternToIntMatrix(1, "FF"), None),
    "setRISPattern": (lambda d: d.setRISPattern([[0] * 32] * 32), ["SET_RIS_CHANNEL 1", ZERO_WORDS]),
    "getRISPattern": (lambda d: d.getRISPattern(), "GET_PATTERN 1"),
    "setRISAngle": (
        lambda d: d.setRISAngle(INC, REF, {"module": 1, "central_freq_mhz": 28000}),
        ["SET_RIS_CHANNEL 1", _angle_words()],
    ),
    "selectPort": (lambda d: d.selectPort(1), "SET_RIS_CHANNEL 1"),
    "getPort": (lambda d: d.getPort(), "GET_RIS_CHANNEL"),
    "applyMemoryPatternToAnt": (lambda d: d.applyMemoryPatternToAnt(3, 1), ["SET_RIS_CHANNEL 1", "LOAD_PATTERN_ID 3"]),
    "LoadPatternFromMemory": (lambda d: d.LoadPatternFromMemory(4), "LOAD_PATTERN_ID 4"),
    "getLoadedId": (lambda d: d.getLoadedId(), "GET_LOADED_ID"),
    "clearMemoryPatterns": (lambda d: d.clearMemoryPatterns(), "ERASE_PATTERN_ROM"),
    "setMemoryPatterns": (
        lambda d: d.setMemoryPatterns({"2": MEMORY}, False),
        ["SET_PATTERN_ID_PTR 2", "SET_PATTERN_ID_DATA #3128" + "A" * 128],
    ),
    "getMemoryPatterns": (lambda d: d.getMemoryPatterns([2]), ["SET_PATTERN_ID_PTR 2", "GET_PATTERN_ID_DATA"]),
    "getMemoryPointer": (lambda d: d.getMemoryPointer(), "GET_PATTERN_ID_PTR"),
    "setMemoryPointer": (lambda d: d.setMemoryPointer(6), "SET_PATTERN_ID_PTR 6"),
    "getNetInfo": (
        lambda d: d.getNetInfo(),
        ["GET_MAC", "GET_IP_MODE", "GET_STATIC_IP", "GET_SUBNET_MASK", "GET_GATEWAY"],
    ),
    "setIPMode": (lambda d: d.setIPMode(0), "SET_IP_MODE 0"),
    "setSubnetMsk": (lambda d: d.setSubnetMsk("255.255.255.0"), "SET_SUBNET_MASK 255,255,255,0"),
    "setGateway": (lambda d: d.setGateway("10.77.0.3"), "SET_GATEWAY 10,77,0,3"),
    "setFindMe": (lambda d: d.setFindMe(True, 1), "SET_MODULE_FIND_ME 1"),
    "setFastParallelMode": (lambda d: d.setFastParallelMode(True), "SET_EXT_SPI 1"),
    "getFastParallelMode": (lambda d: d.getFastParallelMode(), "GET_EXT_SPI"),
}

RDTOOL = {
    "getRISModuleInfo": (lambda d: d.getRISModuleInfo(), None),
    "getNetInfo": (lambda d: d.getNetInfo(), None),
    "selectPort": (lambda d: d.selectPort(1), "SET_RIS_CHANNEL 1"),
}


def ris_rig(sim):
    device = lan_device(RISController, sim, dev.VYXDevType.DEV_RIS_CONTROLLER)
    return lines_from_now(device, sim)


def rdtool_rig(sim):
    device = lan_device(RISRdtool, sim, dev.VYXDevType.DEV_RIS_RDTOOL)
    return lines_from_now(device, sim)


GIL_ROWS = GilRows(
    answers={
        "GET_FE_INFO": (str({"1": default_record()}) + "\r\n").encode(),
        "GET_RIS_CHANNEL": b"1\r\n",
        "LOAD_PATTERN_ID": b"OK\r\n",
        "GET_LOADED_ID": b"3\r\n",
        "ERASE_PATTERN_ROM": b"OK\r\n",
        "GET_PATTERN_ID_PTR": b"2\r\n",
        "SET_PATTERN_ID_PTR": b"OK\r\n",
        "GET_PATTERN_ID_DATA": MEMORY.encode() + b"\r\n",
        "SET_PATTERN_ID_DATA": b"OK\r\n",
        "GET_IP_MODE": b"0\r\n",
        "SET_IP_MODE": b"OK\r\n",
        "GET_SUBNET_MASK": b"255.255.255.0\r\n",
        "SET_SUBNET_MASK": b"OK\r\n",
        "GET_GATEWAY": b"10.77.0.3\r\n",
        "SET_GATEWAY": b"\x00",
        "GET_EXT_SPI": b"1\r\n",
        "SET_EXT_SPI": b"OK\r\n",
        "SET_MODULE_FIND_ME": b"OK\r\n",
        "SET_RIS_CHANNEL": b"OK\r\n",
        "SET_PATTERN": b"OK\r\n",
        "SET_PATTERN_DIRECT": b"OK\r\n",
        "GET_PATTERN": b"FF" * 128 + b"\r\n",
    },
    operations={RISController: RIS, RISRdtool: RDTOOL},
    rigs={
        RISController: lambda fixtures: ris_rig(fixtures["sim"]),
        RISRdtool: lambda fixtures: rdtool_rig(fixtures["sim"]),
    },
)
