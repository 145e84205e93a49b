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
    as its own, with the parameter lists the stores declare."""
    def getFrequencyList(self, force_refresh=False):
        return bound["getFrequencyList"](self, force_refresh)

    def checkCaliTableLocation(self):
        return bound["checkCaliTableLocation"](self)

    def queryCaliTableVer(self):
        return bound["queryCaliTableVer"](self)

    def getDR(self, rf_mode=None):
        return bound["getDR"](self, rf_mode)

    def getCOMDR(self):
        return bound["getCOMDR"](self)

    def getELEDR(self):
        return bound["getELEDR"](self)

    def getAAKitList(self, force_refresh=False, callback=None):
        return bound["getAAKitList"](self, force_refresh, callback)

    def getAAKitInfo(self, kitName=None, local=False):
        return bound["getAAKitInfo"](self, kitName, local)

    def setAAKitInfo(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None,
                     dev_type=None, newKitName=None):
        return bound["setAAKitInfo"](self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom,
                                   callback, dev_type, newKitName)

    def deleteAAKitInfo(self, kitName, callback=None, check=True):
        return bound["deleteAAKitInfo"](self, kitName, callback, check)

    def saveAAKitFile(self, kitName=None, callback=None, check=True, context=None):
        return bound["saveAAKitFile"](self, kitName, callback, check, context)

    def getBeamIdStorage(self):
        return bound["getBeamIdStorage"](self)

    def getBeamPattern(self, mode, beamId):
        return bound["getBeamPattern"](self, mode, beamId)

    def setBeamPattern(self, mode, beamId, beamType, config=None, description=None, save=True):
        return bound["setBeamPattern"](self, mode, beamId, beamType, config, description, save)

    made = (getFrequencyList, checkCaliTableLocation, queryCaliTableVer, getDR, getCOMDR, getELEDR, getAAKitList,
            getAAKitInfo, setAAKitInfo, deleteAAKitInfo, saveAAKitFile, getBeamIdStorage, getBeamPattern,
            setBeamPattern)
    return {f.__name__: f for f in made}
