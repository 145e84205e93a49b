"""The RIS controller's rows of the GIL test (see sim.gil), on the LAN
simulator answering as a controller of firmware 1.2.11 with one 28 GHz
module. Construction already talks to the instrument, so lines count from
after it."""

import orvanta.ptngen as ptngen
import orvanta.vyxdev.device as dev
from orvanta.vyxdev.risdevice import RISController
from sim.gil import GilRows, lan_device, lines_from_now
from sim.ris import default_record, words_of

INC = {"angle": (10, 0), "distance": 0.5}
REF = {"angle": (30, 45), "distance": 1.0}
ZERO_WORDS = "SET_PATTERN " + ",".join(["0"] * 32)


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
}


def ris_rig(sim):
    device = lan_device(RISController, sim, dev.VYXDevType.DEV_RIS_CONTROLLER)
    return lines_from_now(device, sim)


GIL_ROWS = GilRows(
    answers={
        "GET_FE_INFO": (str({"1": default_record()}) + "\r\n").encode(),
        "SET_RIS_CHANNEL": b"OK\r\n",
        "SET_PATTERN": b"OK\r\n",
        "SET_PATTERN_DIRECT": b"OK\r\n",
        "GET_PATTERN": b"FF" * 128 + b"\r\n",
    },
    operations={RISController: RIS},
    rigs={RISController: lambda fixtures: ris_rig(fixtures["sim"])},
)
