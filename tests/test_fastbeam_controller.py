"""The beam switch controller on a device that is also a Device, against the
fast-beam part of the Ostra simulator: the store bracket's order on every way
out, the fast parallel mode, the default sync, the beam table made once,
abstractness, the method order of the two bases, the bracket keeping its
operation's identity, and saving such a device.

Two such devices: a class defined here in Python (Device, BeamSwitchController),
and tests/fakes/fake_switch.cpp, a C++ class with the core's mixin as its
second base, built by the service through its family's factory."""

import ctypes
import inspect
import pickle
import subprocess
import sys

import pytest

from orvanta.OrvantaService import OrvantaService
from orvanta.VYXCommService import _TCPConn
from orvanta.VYXPublic import FBSMode, RetCode, RFMode, AzElAngle, ThetaPhiAngle
from orvanta.VYXUtils import RetType, VER, _RspType
from orvanta.vyxdev.BeamSwitchController import BeamSwitchController, StartEndEnum, _require_beam_pattern_setup
from orvanta.vyxdev.BeamTableKeeper import OstraBeamTableKeeper
from orvanta.vyxdev.device import Device, VYXDevType
from sim.core_fakes import COMPILES, load_core_fake
from sim.recording_conn import RecordingConn
from sim.web_host import InstrumentHost

pytestmark = COMPILES  # a fixture here compiles C++ (sim.core_fakes)

OPEN = ["BEAM_PATTERN_STORE_EN 1", "BEAM_PATTERN_ERASE"]
CLOSE = ["BEAM_PATTERN_STORE_EN 0", "BEAM_PATTERN_APPLY_BFIC"]
ABSTRACT = ("_create_beam_pattern_mgr", "getFastBeamGain", "getFastBeamPattern", "setFastBeamGain",
            "setFastBeamPatternThetaPhi", "setFastBeamPatternAzEl")


class SwitchDev(Device, BeamSwitchController):
    """A device of the tests' own with fast beam switching."""

    made = 0
    body = "lines"

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list.update(self._fbs_cmd_dict())

    def _create_beam_pattern_mgr(self):
        type(self).made += 1
        return OstraBeamTableKeeper(self.is_web_mode)

    def getFastBeamGain(self, rf_mode, beam_id):
        return self.beam_pattern_mgr.getTDBSBeamPattern(rf_mode, beam_id)

    def getFastBeamPattern(self, beam_id):
        return self.beam_pattern_mgr.getFBSBeamPattern(beam_id)

    def setFastBeamGain(self, rf_mode, beam_id, enable, com_gain=0, ele_gain=0):
        return self.beam_pattern_mgr.setTDBSBeamPattern(rf_mode, beam_id, enable=enable, com_gain_db=com_gain,
                                                        ele_gain_db=ele_gain)

    def setFastBeamPatternThetaPhi(self, beam_id, rf_freq, theta, phi):
        return self.beam_pattern_mgr.setFBSBeamPattern(beam_id, freq=rf_freq, theta_phi_deg=ThetaPhiAngle(theta, phi))

    def setFastBeamPatternAzEl(self, beam_id, rf_freq, azimuth, elevation):
        return self.beam_pattern_mgr.setFBSBeamPattern(beam_id, freq=rf_freq, az_el_deg=AzElAngle(azimuth, elevation))

    @_require_beam_pattern_setup
    def writeBeams(self, first: int, count: int = 2) -> RetType:
        """Writes `count` phase-beam lines from `first` on."""
        if self.body == "refuse":
            return RetType(RetCode.ERROR_BF_BEAM, "body refused")
        if self.body == "raise":
            raise RuntimeError("body raised")
        for i in range(first, first + count):
            ret = self._setBeamPatternStoreFBS(f"{i},{StartEndEnum.OTHER.value}")
            if ret.RetCode is not RetCode.OK:
                return ret
        return RetType(data=count)


def connected(sim):
    conn = _TCPConn(sim.host, sim.port)
    assert conn.initConnection() is True
    return conn


@pytest.fixture
def switch(ostra_sims):
    """(device, simulator): a SwitchDev on a fresh simulator, nothing sent yet."""
    sim = ostra_sims()
    dev = SwitchDev("SN9", sim.host, VYXDevType.DEV_OSTRA.value, connected(sim))
    SwitchDev.made = 0
    return dev, sim


# ---- the store bracket -----------------------------------------------------------------

@pytest.mark.parametrize(
    "refused, body, lines, outcome",
    [
        (set(), "lines", OPEN + ["BEAM_PATTERN_STORE_FBS_BEAM 4,0", "BEAM_PATTERN_STORE_FBS_BEAM 5,0"] + CLOSE, 2),
        ({"BEAM_PATTERN_STORE_EN 1"}, "lines", ["BEAM_PATTERN_STORE_EN 1"] + CLOSE, "refused"),
        ({"BEAM_PATTERN_ERASE"}, "lines", OPEN + CLOSE, "refused"),
        (set(), "refuse", OPEN + CLOSE, (RetCode.ERROR_BF_BEAM, "body refused")),
        (set(), "raise", OPEN + CLOSE, RuntimeError),
        # A refused closing pair does not replace the operation's result.
        (set(CLOSE), "lines", OPEN + ["BEAM_PATTERN_STORE_FBS_BEAM 4,0", "BEAM_PATTERN_STORE_FBS_BEAM 5,0"] + CLOSE, 2),
    ],
)
def test_bracket_order_on_every_way_out(switch, refused, body, lines, outcome):
    dev, sim = switch
    sim.refused = refused
    dev.body = body
    if outcome is RuntimeError:
        with pytest.raises(RuntimeError, match="body raised"):
            dev.writeBeams(4)
    else:
        ret = dev.writeBeams(4)
        if outcome == "refused":
            assert ret.RetCode is not RetCode.OK and ret.RetData is None
        elif isinstance(outcome, tuple):
            assert (ret.RetCode, ret.RetMsg) == outcome
        else:
            assert ret.RetCode is RetCode.OK and ret.RetData == outcome
    assert sim.lines() == lines
    assert sim.store_enabled is (CLOSE[0] in refused)


def test_erase_sends_exactly_the_bracket(switch):
    dev, sim = switch
    ret = dev.eraseFastBeamConfig()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines() == OPEN + CLOSE and (sim.erases, sim.applies) == (1, 1)


def test_erase_and_apply_wait_two_seconds_the_rest_the_default():
    conn = RecordingConn()
    dev = SwitchDev("SN9", "10.77.0.9", VYXDevType.DEV_OSTRA.value, conn)
    conn.sent.clear()
    assert dev.eraseFastBeamConfig().RetCode is RetCode.OK
    assert dev.setFastParallelMode(True).RetCode is RetCode.OK
    assert [(c, d) for c, _, d in conn.sent] == [
        ("BEAM_PATTERN_STORE_EN 1\r\n", 0.01), ("BEAM_PATTERN_ERASE\r\n", 2.0), ("BEAM_PATTERN_STORE_EN 0\r\n", 0.01),
        ("BEAM_PATTERN_APPLY_BFIC\r\n", 2.0), ("ExtCtrl_EN 1,0\r\n", 0.01)]


def test_a_raising_closing_command_leaves_and_stops_the_closing(switch):
    dev, sim = switch

    def disable(arg=None, user_delay=None):
        if arg == "0":
            raise ConnectionError("store stuck")
        return Device.__getattr__(dev, "_setBeamPatternEnable")(arg, user_delay=user_delay)

    dev._setBeamPatternEnable = disable
    dev.body = "refuse"
    with pytest.raises(ConnectionError, match="store stuck"):
        dev.writeBeams(1)
    assert sim.lines() == OPEN


def test_beam_lines_outside_the_bracket_are_refused_by_the_instrument(switch):
    dev, sim = switch
    assert dev._setBeamPatternStoreFBS("1,0").RetCode is not RetCode.OK
    assert dev.writeBeams(1, 3).RetCode is RetCode.OK
    assert sim.applied["FBS"] == [("1", "0"), ("2", "0"), ("3", "0")]


def test_default_sync_reboots_inside_the_bracket(switch):
    dev, sim = switch
    ret = dev.syncFastBeamConfig()
    assert ret.RetCode is RetCode.OK
    assert sim.lines() == OPEN + ["REBOOT"] + CLOSE and sim.reboots == 1


# ---- the fast parallel mode -------------------------------------------------------------

@pytest.mark.parametrize(
    "args, line, flag",
    [
        ((True,), f"ExtCtrl_EN 1,{FBSMode.FULL_GAIN_PHASE.value}", True),
        ((0, 2), "ExtCtrl_EN 0,2", False),
        (("on", "3"), "ExtCtrl_EN 1,3", True),
        (([], 2.9), "ExtCtrl_EN 0,2", False),
        ((1, FBSMode.FULL_GAIN_PHASE), f"ExtCtrl_EN 1,{FBSMode.FULL_GAIN_PHASE.value}", True),
    ],
)
def test_set_fast_parallel_mode(switch, args, line, flag):
    dev, sim = switch
    dev.external_control_enabled = not flag
    ret = dev.setFastParallelMode(*args)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert sim.lines() == [line] and dev.external_control_enabled is flag


@pytest.mark.parametrize("before", [True, False])
def test_refused_switch_keeps_the_flag(switch, before):
    dev, sim = switch
    dev.external_control_enabled = before
    sim.refused = {"ExtCtrl_EN 1,0", "ExtCtrl_EN 0,0"}
    ret = dev.setFastParallelMode(not before)
    assert ret.RetCode is not RetCode.OK and dev.external_control_enabled is before


@pytest.mark.parametrize("mode, error", [("two", ValueError), (None, TypeError)])
def test_a_mode_that_is_no_integer_sends_nothing(switch, mode, error):
    dev, sim = switch
    with pytest.raises(error):
        dev.setFastParallelMode(True, mode)
    assert sim.lines() == []


@pytest.mark.parametrize("reply, data", [("0", False), ("1", True), ("3", True), (" 1", True), ("on", ValueError)])
def test_get_fast_parallel_mode(switch, reply, data):
    dev, sim = switch
    sim.ext_ctrl_answer = reply
    if data is ValueError:
        with pytest.raises(ValueError):
            dev.getFastParallelMode()
    else:
        ret = dev.getFastParallelMode()
        assert ret.RetCode is RetCode.OK and ret.RetMsg is None and ret.RetData is data
    assert sim.lines() == ["ExtCtrl_EN?"] and dev.external_control_enabled is False


def test_a_new_device_starts_without_external_control(ostra_sims):
    sim = ostra_sims()
    sim.ext_ctrl = ("1", "0")
    dev = SwitchDev("SN9", sim.host, VYXDevType.DEV_OSTRA.value, connected(sim))
    assert dev.external_control_enabled is False and dev.getFastParallelMode().RetData is True
    assert dev.external_control_enabled is False


# ---- the beam table and the command set -----------------------------------------------

def test_beam_table_is_made_once(switch):
    dev, _ = switch
    assert dev._beam_pattern_mgr is None
    mgr = dev.beam_pattern_mgr
    assert dev.beam_pattern_mgr is mgr and SwitchDev.made == 1 and isinstance(mgr, OstraBeamTableKeeper)
    assert dev.setFastBeamPatternAzEl(2, 27e6, -5, 5).RetCode is RetCode.OK
    assert dev.getFastBeamPattern(2).RetData.az_el_deg == AzElAngle(-5, 5)


def test_a_failed_making_stores_nothing(switch):
    dev, _ = switch
    calls = []

    def failing():
        calls.append(1)
        raise RuntimeError("no table")

    dev._create_beam_pattern_mgr = failing
    for _ in range(2):
        with pytest.raises(RuntimeError):
            dev.beam_pattern_mgr
    assert len(calls) == 2 and dev._beam_pattern_mgr is None


def test_command_set_is_a_new_map_each_time(switch):
    dev, _ = switch
    a, b = dev._fbs_cmd_dict(), dev._fbs_cmd_dict()
    assert a == b and a is not b
    a.clear()
    assert list(dev._fbs_cmd_dict().items()) == [
        ("_getExtCtrl", ("ExtCtrl_EN?", _RspType.RSP_STRING)),
        ("_setExtCtrl", ("ExtCtrl_EN", _RspType.RSP_STRING)),
        ("_setBeamPatternEnable", ("BEAM_PATTERN_STORE_EN", _RspType.RSP_STRING)),
        ("_getBeamPatternEnable", ("BEAM_PATTERN_STORE_EN?", _RspType.RSP_STRING)),
        ("_eraseBeamPattern", ("BEAM_PATTERN_ERASE", _RspType.RSP_STRING)),
        ("_setBeamPatternStoreTDBS", ("BEAM_PATTERN_STORE_TDBS_BEAM", _RspType.RSP_STRING)),
        ("_setBeamPatternStoreFBS", ("BEAM_PATTERN_STORE_FBS_BEAM", _RspType.RSP_STRING)),
        ("_applyBeamPatternToBFIC", ("BEAM_PATTERN_APPLY_BFIC", _RspType.RSP_STRING)),
    ]


def test_start_end_marks():
    assert [(m.name, m.value) for m in StartEndEnum] == [("OTHER", 0), ("START", 1), ("END", 2), ("START_END", 3)]
    assert StartEndEnum.END == 2 and int(StartEndEnum.START) == 1


# ---- two bases ---------------------------------------------------------------------------

def test_method_order_and_instances(switch):
    dev, _ = switch
    mro = SwitchDev.__mro__
    assert mro.index(Device) < mro.index(BeamSwitchController)
    assert isinstance(dev, Device) and isinstance(dev, BeamSwitchController)
    assert BeamSwitchController.external_control_enabled is False and BeamSwitchController._beam_pattern_mgr is None


def implemented(missing):
    return {name: getattr(SwitchDev, name) for name in ABSTRACT if name != missing}


@pytest.mark.parametrize("missing", ABSTRACT)
def test_a_class_leaving_one_operation_out_cannot_be_made(ostra_sims, missing):
    sim = ostra_sims()
    with pytest.raises(TypeError, match="abstract"):
        BeamSwitchController()
    mixin_only = type("MixinOnly", (BeamSwitchController,), implemented(missing))
    with pytest.raises(TypeError, match=missing):
        mixin_only()
    device_class = type("Partial", (Device, BeamSwitchController), implemented(missing))
    with pytest.raises(TypeError, match=missing):
        device_class("SN9", sim.host, VYXDevType.DEV_OSTRA.value, None)
    assert sim.lines() == []
    # The same class with the operation added can be made.
    whole = type("Whole", (device_class,), {missing: getattr(SwitchDev, missing)})
    assert isinstance(whole("SN9", sim.host, VYXDevType.DEV_OSTRA.value, None), BeamSwitchController)


def test_abstract_bodies_raise_not_implemented(switch):
    dev, _ = switch
    with pytest.raises(NotImplementedError):
        BeamSwitchController._create_beam_pattern_mgr(dev)
    with pytest.raises(NotImplementedError):
        BeamSwitchController.setFastBeamGain(dev, RFMode.TX, 1, True)


def test_the_bracket_keeps_its_operations_identity():
    op = SwitchDev.writeBeams
    assert (op.__name__, op.__qualname__, op.__module__) == ("writeBeams", "SwitchDev.writeBeams", __name__)
    assert op.__doc__ == "Writes `count` phase-beam lines from `first` on."
    assert op.__annotations__ == {"first": int, "count": int, "return": RetType}
    assert str(inspect.signature(op)) == "(self, first: int, count: int = 2) -> orvanta.VYXUtils.RetType"

    def carried(self, a, b):
        pass

    carried.__signature__ = inspect.Signature([inspect.Parameter("x", inspect.Parameter.POSITIONAL_OR_KEYWORD)])
    carried.tag = "kept"
    wrapped = _require_beam_pattern_setup(carried)
    assert str(inspect.signature(wrapped)) == "(x)" and wrapped.tag == "kept" and wrapped.__wrapped__ is carried


def test_introspection_modules_load_on_first_use():
    code = ("import sys; import orvanta.vyxdev.BeamSwitchController as m; a = 'inspect' in sys.modules; "
            "m._require_beam_pattern_setup(lambda self: None); print(a, 'inspect' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["False", "True"]


def test_a_device_with_two_bases_is_saved_and_restored(switch):
    dev, sim = switch
    assert dev.setFastParallelMode(True).RetCode is RetCode.OK
    assert dev.setFastBeamGain(RFMode.TX, 3, True, 2, 1).RetCode is RetCode.OK
    dev.connection = None  # a LAN connection is not saved
    back = pickle.loads(pickle.dumps(dev))
    assert type(back) is SwitchDev and isinstance(back, BeamSwitchController)
    assert back.external_control_enabled is True and back.sn == "SN9"
    assert back.beam_pattern_mgr is not dev.beam_pattern_mgr
    assert back.getFastBeamGain(RFMode.TX, 3).RetData == dev.getFastBeamGain(RFMode.TX, 3).RetData
    assert back._cmd_list == dev._cmd_list
    assert sim.lines() == ["ExtCtrl_EN 1,0"]


# ---- a C++ device with the core's mixin ---------------------------------------------------

SWITCH_TYPE = 97


@pytest.fixture(scope="session")
def switch_lib(tmp_path_factory):
    return load_core_fake("fake_switch.cpp", tmp_path_factory.mktemp("switch"))


@pytest.fixture(params=["lan", "web"])
def core_switch(request, workdir, ostra_sims, switch_lib):
    """(run, device object, simulator): the fake brought up through the
    service, on the LAN or (so that the service hands its device object out
    when saved) through a web host in front of the simulator; run(op) gives
    (RetCode, message, data text) of an operation run on it from C++."""
    sim = ostra_sims()
    web = request.param == "web"
    svc = OrvantaService(InstrumentHost(sim), "client", working_root=str(workdir)) if web else OrvantaService(
        working_root=str(workdir))
    # The type is the fake's own, not one of the service's: found by a scan.
    svc.scanDevices(callback=lambda mode, i: RetType(data=[f"SN7,{sim.host},{SWITCH_TYPE}"]))
    assert svc.initDev("SN7").RetCode is RetCode.OK
    dev = svc.__getstate__()["_OrvantaService__deviceList"]["SN7"] if web else None
    switch_lib.fake_switch_keepers_made()

    def run(op):
        msg, data = ctypes.create_string_buffer(256), ctypes.create_string_buffer(64)
        code = switch_lib.fake_switch_run(op.encode(), msg, len(msg), data, len(data))
        assert code != -1, "no switch is live"
        return (RuntimeError if code == -2 else RetCode(code)), msg.value.decode() or None, data.value.decode() or None

    sim.received.clear()
    yield run, dev, sim
    switch_lib.fake_switch_body(0)
    svc.DeInitDev("SN7")


@pytest.mark.parametrize(
    "body, lines, outcome",
    [
        (0, OPEN + ["BEAM_PATTERN_STORE_FBS_BEAM 0,1", "BEAM_PATTERN_STORE_TDBS_BEAM 0,2"] + CLOSE, (RetCode.OK, None)),
        (1, OPEN + CLOSE, (RetCode.ERROR_BF_BEAM, "body refused")),
        (2, OPEN + CLOSE, (RuntimeError, "body raised")),
        (3, OPEN + ["REBOOT"] + CLOSE, (RetCode.OK, None)),
    ],
)
def test_core_mixin_brackets_its_sync(core_switch, switch_lib, body, lines, outcome):
    run, _, sim = core_switch
    switch_lib.fake_switch_body(body)
    assert run("sync")[:2] == outcome
    assert sim.lines() == lines
    if body == 0:
        assert sim.applied == {"FBS": [("0", "1")], "TDBS": [("0", "2")]}


def test_core_mixin_refused_enable_skips_erase_and_body(core_switch):
    run, _, sim = core_switch
    sim.refused = {"BEAM_PATTERN_STORE_EN 1"}
    assert run("erase")[0] is not RetCode.OK
    assert sim.lines() == ["BEAM_PATTERN_STORE_EN 1"] + CLOSE


def test_core_mixin_fast_parallel_mode_and_table(core_switch, switch_lib):
    run, dev, sim = core_switch
    assert switch_lib.fake_switch_external_control() == 0
    assert run("parallel on") == (RetCode.OK, None, None) and switch_lib.fake_switch_external_control() == 1
    sim.refused = {"ExtCtrl_EN 0,2"}
    assert run("parallel off 2")[0] is not RetCode.OK and switch_lib.fake_switch_external_control() == 1
    assert run("parallel?") == (RetCode.OK, None, "True")
    assert sim.lines() == [f"ExtCtrl_EN 1,{FBSMode.FULL_GAIN_PHASE.value}", "ExtCtrl_EN 0,2", "ExtCtrl_EN?"]
    assert run("set phase")[0] is RetCode.OK and run("set gain")[0] is RetCode.OK
    assert switch_lib.fake_switch_keepers_made() == 1
    if dev is None:
        return
    # The plain base's operations reach the mixin of a device built in C++.
    mgr = BeamSwitchController.beam_pattern_mgr.fget(dev)
    assert isinstance(mgr, OstraBeamTableKeeper) and BeamSwitchController.beam_pattern_mgr.fget(dev) is mgr
    assert mgr.getFBSBeamPattern(3).RetData.az_el_deg == AzElAngle(-10.0, 5.0)
    assert mgr.serializeTDBS(RFMode.RX, 4).RetData == {"config_id": 4, "enable": True, "ele_gain_db": 3, "com_gain_db": 2.0}
    sim.received.clear()
    assert BeamSwitchController.eraseFastBeamConfig(dev).RetCode is RetCode.OK
    assert BeamSwitchController.getFastParallelMode(dev).RetData is True
    assert BeamSwitchController.setFastParallelMode(dev, False).RetCode is RetCode.OK
    assert switch_lib.fake_switch_external_control() == 0
    assert sim.lines() == OPEN + CLOSE + ["ExtCtrl_EN?", "ExtCtrl_EN 0,0"]
    assert switch_lib.fake_switch_keepers_made() == 0
