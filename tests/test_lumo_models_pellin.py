"""Pellin's own operations: the temperature compensation of a board set by
hand, the class-level queries of switched-off operations, and
disable_methods, which switches operations off on one class."""

import logging

import pytest

import orvanta.vyxdev.DevPellin as pellin
import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.vyxdev.DevLumo import Lumo
from orvanta.vyxdev.DevMirel import Mirel28A
from orvanta.vyxdev.DevPellin import Pellin, Pellin26A, Pellin28A, disable_methods
from sim.lumo import calibration, make_lumo

T = dev.VYXDevType
WRONG = "Wrong TC config list, please follow to [TXC,TXQ,RXC,RXQ]"


@pytest.fixture
def pellin26(lumo_sims):
    """A Pellin26A brought up, its compensation [[[8, 6, 2, 11]]]."""
    sim = lumo_sims()
    d = make_lumo(sim, cls=Pellin26A, dev_type=T.DEV_PELLIN_26A.value)
    assert d._instanceInit().RetCode is RetCode.OK
    sim.received.clear()
    return d, sim


@pytest.mark.parametrize(
    "args, stored",
    [
        (([8, 6, 2, 9],), [8, 6, 2, 9]),
        (([8, 6, 2, 9], 1), [8, 6, 2, 9]),
        # Past the one board the conversion lands on the first IC again.
        (([1, 2, 3, 4], 2), [1, 2, 3, 4]),
        # No range test: the device judges.
        (([40, 6, 2, 9],), [40, 6, 2, 9]),
        (([True, 0, 0, 0],), [1, 0, 0, 0]),
    ],
)
def test_set_tc_config_stores_and_sends_the_board(pellin26, args, stored):
    d, sim = pellin26
    ret = d.setTCConfig(*args)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, 0)
    assert d._TC_config == [[stored]]
    assert sim.lines() == ["TC_MODULE_CTRL_ 1,0," + ",".join(map(str, stored))]
    # The default the next bring-up starts from stays the band's.
    assert d._TC_config_defalut == [[[8, 6, 2, 11]]]


@pytest.mark.parametrize(
    "config, board, message",
    [
        ([8, 6, 2], 1, WRONG),
        ([8, 6, 2, 9, 1], 1, WRONG),
        ([], 1, WRONG),
        # A value that is no integer would corrupt the device line.
        (["8", 6, 2, 9], 1, WRONG),
        ([8, 6, 2, "9\r\nINIT 0"], 1, WRONG),
        ([8.0, 6, 2, 9], 1, WRONG),
        ([8, 6, None, 9], 1, WRONG),
        # Before the first board: no IC to write.
        ([8, 6, 2, 9], 0, "Invalid board: 0"),
        ([8, 6, 2, 9], -1, "Invalid board: -1"),
    ],
)
def test_set_tc_config_refusals_keep_everything(pellin26, caplog, config, board, message):
    d, sim = pellin26
    caplog.set_level(logging.ERROR, logger="Dev.SN1")
    ret = d.setTCConfig(config, board)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, message)
    assert d._TC_config == [[[8, 6, 2, 11]]]
    assert sim.lines() == []
    assert caplog.messages == [f"[SN1] {message}"]


def test_set_tc_config_keeps_the_values_the_device_refused(pellin26):
    d, sim = pellin26
    sim.status["TC_MODULE_CTRL_ "] = 2
    ret = d.setTCConfig([8, 6, 2, 9])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, "[SN1] SetTC(): RetCode.OK:2")
    assert d._TC_config == [[[8, 6, 2, 9]]]
    assert sim.lines() == ["TC_MODULE_CTRL_ 1,0,8,6,2,9"]


def test_set_tc_config_before_bring_up_writes_nothing(lumo_sims):
    sim = lumo_sims()
    d = make_lumo(sim, cls=Pellin28A, dev_type=T.DEV_PELLIN_28A.value)
    ret = d.setTCConfig([8, 6, 2, 9])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, "No TC config of board 1, please init the device first")
    assert d._TC_config == []
    assert sim.lines() == ["GET_FW_VER"]


@pytest.mark.parametrize("ics_per_board", [0, -1])
def test_set_tc_config_on_a_layout_of_no_ics_per_board_writes_nothing(pellin26, ics_per_board):
    # The board converts to a position before the first IC: nothing to write.
    d, sim = pellin26
    d._num_ic_per_board = ics_per_board
    ret = d.setTCConfig([8, 6, 2, 9])
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_TC, "No TC config of board 1, please init the device first")
    assert d._TC_config == [[[8, 6, 2, 11]]]
    assert sim.lines() == []


@pytest.mark.parametrize(
    "args",
    [((8, 6, 2, 9),), ("8,6,2,9",), (None,), ([8, 6, 2, 9], "1"), ([8, 6, 2, 9], 1.0), ([8, 6, 2, 9], None)],
)
def test_set_tc_config_takes_a_list_and_an_integer_board(pellin26, args):
    d, sim = pellin26
    with pytest.raises(TypeError):
        d.setTCConfig(*args)
    assert d._TC_config == [[[8, 6, 2, 11]]] and sim.lines() == []


def test_set_tc_config_through_the_service(workdir, lumo_sims):
    svc = OrvantaService(working_root=str(workdir))
    sim = lumo_sims()
    assert svc.initDev("SN1", sim.host, T.DEV_PELLIN_26A.value).RetCode is RetCode.OK
    sim.received.clear()
    try:
        assert svc.setTCConfig("SN1", [8, 6, 2, 9]).RetCode is RetCode.OK
        assert svc.setTCConfig("SN1", config=[1, 2, 3, 4], board=1).RetCode is RetCode.OK
        assert sim.lines() == ["TC_MODULE_CTRL_ 1,0,8,6,2,9", "TC_MODULE_CTRL_ 1,0,1,2,3,4"]
    finally:
        svc.DeInitDev("SN1")


# ---- switched-off operations ------------------------------------------------------

def test_pellin_switches_nothing_off(lumo_sims):
    d = make_lumo(lumo_sims(), cls=Pellin28A, dev_type=T.DEV_PELLIN_28A.value)
    assert pellin.PELLIN_DISABLED_METHODS == []
    # The module's own list, asked of the class and of a band's device.
    assert Pellin.get_disabled_methods() is pellin.PELLIN_DISABLED_METHODS
    assert d.get_disabled_methods() is pellin.PELLIN_DISABLED_METHODS
    for name in ("setTCConfig", "getDR", "setOperatingFreq", ""):
        assert Pellin.is_method_disabled(name) is False
        assert d.is_method_disabled(name) is False
    with pytest.raises(TypeError):
        Pellin.is_method_disabled(1)
    # Lumo's operations are Lumo's own on every Pellin class.
    for cls in (Pellin, Pellin28A):
        assert cls.getDR is Lumo.getDR and cls.setOperatingFreq is Lumo.setOperatingFreq


def test_the_class_queries_read_the_module_list(monkeypatch):
    monkeypatch.setattr(pellin, "PELLIN_DISABLED_METHODS", ["getDR"])
    assert Pellin.get_disabled_methods() == ["getDR"]
    assert Pellin.is_method_disabled("getDR") is True
    assert Pellin.is_method_disabled("getDRX") is False


class NoDR(Pellin28A):
    """A Pellin28A without getDR (inherited), selectAAKit and a name Lumo lacks."""


class NoDRChild(NoDR):
    pass


class NoDRChildOwn(NoDR):
    def getDR(self):
        return "own"


assert disable_methods("getDR", "selectAAKit", "noSuchOperation", "getDR")(NoDR) is NoDR


@pytest.fixture
def no_dr(lumo_sims):
    sim = lumo_sims()
    return make_lumo(sim, cls=NoDR, dev_type=T.DEV_PELLIN_28A.value), sim


@pytest.mark.parametrize(
    "name, args, kwargs",
    [
        ("getDR", (), {}),
        ("getDR", (1, "x", None, [2]), {}),
        ("getDR", (), {"mode": 1, "other": "y"}),
        ("selectAAKit", ("Official",), {}),
        ("noSuchOperation", (), {}),
    ],
)
def test_a_switched_off_operation_answers_not_supported(no_dr, name, args, kwargs, caplog):
    d, sim = no_dr
    caplog.set_level(logging.DEBUG)
    sim.received.clear()
    ret = getattr(d, name)(*args, **kwargs)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.ERROR_NOT_SUPPORT, f"{name} is not supported in NoDR", None)
    # Nothing logged, nothing sent.
    assert caplog.records == [] and sim.lines() == []


def test_the_stub_describes_itself_and_names_the_decorated_class(lumo_sims):
    stub = NoDR.getDR
    assert (stub.__name__, stub.__qualname__, stub.__doc__) == ("getDR", "NoDR.getDR", "Not supported in NoDR")
    d = make_lumo(lumo_sims(), cls=NoDRChild, dev_type=T.DEV_PELLIN_28A.value)
    assert d.getDR.__doc__ == "Not supported in NoDR"
    assert d.getDR().RetMsg == "getDR is not supported in NoDR"
    # A class that defines the operation again has its own.
    own = make_lumo(lumo_sims(), sn="SN2", cls=NoDRChildOwn, dev_type=T.DEV_PELLIN_28A.value)
    assert own.getDR() == "own"


def test_the_base_and_its_other_subclasses_keep_the_operation(kit_dir, lumo_sims):
    assert Pellin28A.getDR is Lumo.getDR and Mirel28A.getDR is Lumo.getDR
    assert "getDR" not in vars(Pellin28A)
    (kit_dir / "SN1_28GHz.csv").write_text(calibration("SN1"))
    d = make_lumo(lumo_sims(), cls=Pellin28A, dev_type=T.DEV_PELLIN_28A.value)
    assert d._instanceInit().RetCode is RetCode.OK
    assert d.setOperatingFreq(28).RetCode is RetCode.OK
    assert d.getDR().RetData == {"TX": [-10.0, -5.0], "RX": [-12.0, -6.0]}
    assert not hasattr(d, "noSuchOperation")


def test_a_stub_needs_the_object():
    with pytest.raises(TypeError):
        NoDR.getDR()


def test_an_empty_list_changes_nothing():
    class Plain(Pellin28A):
        pass

    before = dict(vars(Plain))
    assert disable_methods()(Plain) is Plain
    assert dict(vars(Plain)) == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: disable_methods("getDR", foo=1), "unexpected keyword argument 'foo'"),
        (lambda: disable_methods("getDR")(object()), "cls must be a class"),
        (lambda: disable_methods("getDR")(42), "cls must be a class"),
    ],
)
def test_disable_methods_refuses_what_it_cannot_use(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_a_name_that_is_no_text_stops_the_decoration_there():
    class Partly(Pellin28A):
        pass

    with pytest.raises(TypeError, match="attribute name must be string"):
        disable_methods("getDR", 7, "selectAAKit")(Partly)
    assert vars(Partly)["getDR"].__doc__ == "Not supported in Partly"
    assert "selectAAKit" not in vars(Partly)


def test_one_decorator_on_two_classes_names_each():
    off = disable_methods("getDR")

    class A(Pellin28A):
        pass

    class B(Mirel28A):
        pass

    off(A), off(B)
    assert A.getDR.__qualname__ == "A.getDR" and B.getDR.__qualname__ == "B.getDR"


def test_a_switched_off_operation_through_the_service(workdir, lumo_sims):
    svc = OrvantaService(working_root=str(workdir))
    sim = lumo_sims()
    dev._registerDevClass(T.DEV_PELLIN_28A.value, __name__, "NoDR")
    try:
        assert svc.initDev("SN1", sim.host, T.DEV_PELLIN_28A.value).RetCode is RetCode.OK
        sim.received.clear()
        ret = svc.getDR("SN1", 1)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT, "getDR is not supported in NoDR")
        ret = svc.noSuchOperation(sn="SN1")
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_NOT_SUPPORT, "noSuchOperation is not supported in NoDR")
        # What is not switched off works as on any Pellin.
        assert svc.setTCConfig("SN1", [8, 6, 2, 9]).RetCode is RetCode.OK
        assert sim.lines() == ["TC_MODULE_CTRL_ 1,0,8,6,2,9"]
    finally:
        svc.DeInitDev("SN1")
        dev._unregisterDevClass(T.DEV_PELLIN_28A.value)
