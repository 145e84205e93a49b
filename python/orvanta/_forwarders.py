"""Plain functions, with the parameter lists scripts read through
inspect.signature, that hand their arguments to operations the extension
modules bind: each builder takes the bound operations by name and returns
the functions by name; the module that calls it gives them their module,
qualified name and documentation and puts them in place of the bound ones.

They are written here, not compiled from text as a module is imported, so
that Python keeps their bytecode between runs.
"""


def table_stand_ins(bound):
    """orvanta.vyxdev.VYXTableManager: the stand-ins of stores made without a device."""
    from orvanta.VYXUtils import RetType

    def fake_rf_layout() -> tuple:
        return bound["fake_rf_layout"]()

    def fake_check(a, b, c, d) -> RetType:
        return bound["fake_check"](a, b, c, d)

    def fake_ic_check(a, b, c) -> RetType:
        return bound["fake_ic_check"](a, b, c)

    return {"fake_rf_layout": fake_rf_layout, "fake_check": fake_check, "fake_ic_check": fake_ic_check}


def delta_freq_ops(bound):
    """orvanta.vyxdev.VYXTableManager.UDDeltaFreqTableManager."""
    from orvanta.VYXUtils import RetType

    def __init__(self, sn: str) -> None:
        return bound["__init__"](self, sn)

    def parse(self) -> RetType:
        return bound["parse"](self)

    def getUDDeltaFreq(self) -> RetType:
        return bound["getUDDeltaFreq"](self)

    return {"__init__": __init__, "parse": parse, "getUDDeltaFreq": getUDDeltaFreq}


def lumo_store_ops(bound):
    """orvanta.vyxdev.DevLumo.Lumo: the table-store operations a Lumo answers
    as its own, with the parameter lists and types the stores declare (help()
    and inspect.signature show them as the stores' own)."""
    from collections.abc import Callable

    from orvanta.VYXPublic import BeamType, CellRFMode, RFMode
    from orvanta.VYXUtils import RetType

    Offset = list[float] | dict[str, list[float]] | None
    Hook = Callable[..., object] | None

    def getFrequencyList(self, force_refresh: bool = False) -> RetType:
        return bound["getFrequencyList"](self, force_refresh)

    def checkCaliTableLocation(self) -> RetType:
        return bound["checkCaliTableLocation"](self)

    def queryCaliTableVer(self) -> RetType:
        return bound["queryCaliTableVer"](self)

    def getDR(self, rf_mode: RFMode | CellRFMode | int | None = None) -> RetType:
        return bound["getDR"](self, rf_mode)

    def getCOMDR(self) -> RetType:
        return bound["getCOMDR"](self)

    def getELEDR(self) -> RetType:
        return bound["getELEDR"](self)

    def getAAKitList(self, force_refresh: bool = False, callback: Hook = None) -> RetType:
        return bound["getAAKitList"](self, force_refresh, callback)

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> RetType:
        return bound["getAAKitInfo"](self, kitName, local)

    def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], steeringV: list[float],
                     offsetTx: Offset, offsetRx: Offset, custom: int = 1, callback: Hook = None,
                     dev_type: int | None = None, newKitName: str | None = None) -> RetType:
        return bound["setAAKitInfo"](self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom,
                                   callback, dev_type, newKitName)

    def deleteAAKitInfo(self, kitName: str, callback: Hook = None, check: bool = True) -> RetType:
        return bound["deleteAAKitInfo"](self, kitName, callback, check)

    def saveAAKitFile(self, kitName: str | None = None, callback: Hook = None, check: bool = True,
                      context: object | None = None) -> RetType:
        return bound["saveAAKitFile"](self, kitName, callback, check, context)

    def getBeamIdStorage(self) -> RetType:
        return bound["getBeamIdStorage"](self)

    def getBeamPattern(self, mode: RFMode | int, beamId: int) -> RetType:
        return bound["getBeamPattern"](self, mode, beamId)

    def setBeamPattern(self, mode: RFMode | int, beamId: int, beamType: BeamType | int,
                       config: dict[str, object] | None = None, description: str | None = None,
                       save: bool = True) -> RetType:
        return bound["setBeamPattern"](self, mode, beamId, beamType, config, description, save)

    made = (getFrequencyList, checkCaliTableLocation, queryCaliTableVer, getDR, getCOMDR, getELEDR, getAAKitList,
            getAAKitInfo, setAAKitInfo, deleteAAKitInfo, saveAAKitFile, getBeamIdStorage, getBeamPattern,
            setBeamPattern)
    return {f.__name__: f for f in made}
