"""
The power detector on a serial port: voltage (mV) and power (dBm) readings at a frequency (GHz), calibration configuration.
"""

import orvanta.VYXUtils
import orvanta.vyxdev.device


class PD(orvanta.vyxdev.device.Device):
    """A power detector on a serial port."""

    def __init__(self, *args) -> None: ...

    def _PD__genCmd(self, cmdId: int, data: object | None = '') -> str: ...

    def getVoltageValue(self, freq: float) -> orvanta.VYXUtils.RetType:
        """
        Reads the detector at a frequency in GHz: RetData is the voltage in mV.
        """

    def getPowerValue(self, freq: float) -> orvanta.VYXUtils.RetType:
        """Reads the detector at a frequency in GHz: RetData is the power in dBm."""

    def _PD__getPDValue(self, cmd_id: int, freq: object | None) -> orvanta.VYXUtils.RetType: ...

    def setCaliConfig(self, config: dict[str, dict[str, float]]) -> orvanta.VYXUtils.RetType:
        """
        Sends calibration points to the detector and keeps them (sent again after a reconnect). config maps a frequency label, a number of GHz followed by "GHz" ("28GHz"), to its low and high point: {"lowPower": dBm, "lowVolt": mV, "highPower": dBm, "highVolt": mV}. A label given replaces its kept entry whole; labels and entries reach the detector unchecked. RetData is None.
        """

    def _PD__recoverInitAndCali(self) -> orvanta.VYXUtils.RetType: ...

    def _PD__reCaliConfig(self) -> orvanta.VYXUtils.RetType: ...

    @property
    def _PD__cali_cache(self) -> object: ...

    @_PD__cali_cache.setter
    def _PD__cali_cache(self, value: object | None) -> None: ...

    def __setstate__(self, arg: dict, /) -> None: ...
