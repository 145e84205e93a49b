"""The device base's rows of the GIL test (see sim.gil): every class
inherits them; its simulator is the plain LAN instrument."""

import orvanta.vyxdev.device as dev
from orvanta.VYXUtils import VER
from orvanta.VYXUtils import _RspType as RspType
from sim.gil import GilRows

GIL_ROWS = GilRows(
    answers={
        "GET_FW_VER": b"v1.2.11\r\n",
        "GET_HW_VER": b"2.0\r\n",
        "GET_SN": b"SN-T\r\n",
        "GET_MAC": b"00:11:22:33:44:55\r\n",
        "GET_STATIC_IP": b"10.0.0.9\r\n",
        "GET_LOADER_VER": b"1.0\r\n",
        "SET_DFU_MODE": b"\x00",
        "REBOOT": b"\x00",
        "PING": b"pong\r\n",
    },
    operations={
        dev.Device: {
            "_initDevCmd": (lambda d: d._initDevCmd(), None),
            "_instanceInit": (lambda d: d._instanceInit(False), None),
            "queryFWVer": (lambda d: d.queryFWVer(), "GET_FW_VER"),
            "queryHWVer": (lambda d: d.queryHWVer(), "GET_HW_VER"),
            "querySN": (lambda d: d.querySN(), "GET_SN"),
            "_reboot": (lambda d: d._reboot(), "REBOOT"),
            "_sendCMD": (lambda d: d._sendCMD("PING", RspType.RSP_STRING), "PING"),
            "_invoke": (lambda d: d._invoke("_qMAC"), "GET_MAC"),
            "_checkState": (lambda d: d._checkState(dev.DevInitState.ST_COMM), None),
            "checkFWVersion": (lambda d: d.checkFWVersion(VER("0")), None),
            "checkFPGAVersion": (lambda d: d.checkFPGAVersion(VER("0")), None),
            "checkHWVersion": (lambda d: d.checkHWVersion([VER("1.0")]), "GET_HW_VER"),
            "_getCurrentDevClassInfo": (lambda d: d._getCurrentDevClassInfo(), None),
            "_convert_azel_to_thetaphi": (lambda d: d._convert_azel_to_thetaphi(10.0, 20.0), None),
            "_convert_thetaphi_to_azel": (lambda d: d._convert_thetaphi_to_azel(10.0, 20.0), None),
            "_get_max_theta_at_phi": (lambda d: d._get_max_theta_at_phi(60.0, 30.0, 45.0), None),
            # A registered key, reached like a method.
            "key": (lambda d: d._queryStaticIP(), "GET_STATIC_IP"),
        },
    },
    not_operations={"deny_when_custom_calibration"},
)
