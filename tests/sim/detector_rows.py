"""The power detector's rows of the GIL test (see sim.gil): its
operations on its JSON command objects, on a serial link to the simulator
of sim.serial_detector."""

import json

import orvanta.vyxdev.device as dev
from orvanta.VYXCommService import _ComPortConn
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.DevPowerDetector import PD
from sim.gil import answer_pause, GilRows
from sim.serial_detector import DetectorModel


def pd_line(cmd_id, data=""):
    return '{"CmdId": %d, "Data": [%s]}' % (cmd_id, json.dumps(data))


PD_CALI = {"28GHz": {"lowPower": -30, "lowVolt": 100, "highPower": 0, "highVolt": 400}}


def pd_rig(detectors):
    """A detector on an opened serial link that answers after answer_pause()."""
    model = DetectorModel(sn="SN-T")
    model.calibration.update(PD_CALI)

    def answer(cmd):
        answer_pause()
        return model(cmd)

    sim = detectors(on_cmd=answer)
    conn = _ComPortConn(sim.path)
    assert conn.initConnection()
    sim.restart_on_open(b"ready\r\n")
    model.initialised = True
    device = PD("SN-T", sim.path, dev.VYXDevType.DEV_PD_COMPORT.value, conn)
    return device, lambda: [l.decode().rstrip("\r\n") for l in sim.received]


GIL_ROWS = GilRows(
    operations={
        PD: {
            "_instanceInit": (lambda d: d._instanceInit(False), pd_line(0)),
            "queryFWVer": (lambda d: d.queryFWVer(), pd_line(2)),
            "queryHWVer": (lambda d: d.queryHWVer(), pd_line(1)),
            "querySN": (lambda d: d.querySN(), pd_line(3)),
            "_reboot": (lambda d: d._reboot(), pd_line(0)),
            "_sendCMD": (lambda d: d._sendCMD(pd_line(3), RspType.RSP_STRING), pd_line(3)),
            "_invoke": (lambda d: d._invoke("_qFWVer"), pd_line(2)),
            "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), pd_line(1)),
            "key": (lambda d: d._querySN(), pd_line(3)),
            "_PD__genCmd": (lambda d: d._PD__genCmd(4, 28), None),
            "getVoltageValue": (lambda d: d.getVoltageValue(28), pd_line(4, 28)),
            "getPowerValue": (lambda d: d.getPowerValue(28), pd_line(5, 28)),
            "_PD__getPDValue": (lambda d: d._PD__getPDValue(5, 28), pd_line(5, 28)),
            "setCaliConfig": (lambda d: d.setCaliConfig(PD_CALI), pd_line(6, PD_CALI)),
            "_PD__recoverInitAndCali": (lambda d: d._PD__recoverInitAndCali(), pd_line(0)),
            "_PD__reCaliConfig": (
                lambda d: (setattr(d, "_PD__cali_cache", PD_CALI), d._PD__reCaliConfig())[1],
                pd_line(6, PD_CALI),
            ),
        },
    },
    rigs={PD: lambda fixtures: pd_rig(fixtures["detectors"])},
)
