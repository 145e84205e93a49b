"""One device, several threads: a device serialises its own operations and
attribute accesses (one recursive lock, waited for without the interpreter
lock), different devices still run side by side, a beam-table store kept
beyond its device never reaches it half-gone, and the service publishes a
device only once its bring-up succeeded.

Every call that could deadlock carries a pytest-timeout, so a lock taken in
the wrong order fails the test instead of hanging the run. These tests are
meant to be run under the sanitizer build too (docs/sanitizers.md).
"""

import copy
import gc
import logging
import threading

import pytest

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import POLARIZATION, BeamType, RetCode, RFMode
from orvanta.VYXUtils import VER, RetType
from orvanta.vyxdev.DevLumo import Lumo
from orvanta.vyxdev.VYXTableManager import BTSetOption
from sim import lumo as lumo_models
from sim.lumo import make_lumo
from sim.threads import run_threads
from test_lumo_beam import reference_matrix

LUMO = dev.VYXDevType.DEV_LUMO.value


@pytest.fixture
def steering_rig(steered_lumo):
    """A one-board model on the steering tables, kit K1 selected, RF mode TX."""
    return steered_lumo("PreloadLumo", 1)


# ---- one device, eight threads ----------------------------------------------------------


def device_calls(r, through_service):
    """(name, call) of the operations the threads mix: steering, frequency,
    read-backs and attribute writes that replace the trees and the stores'
    names while the others read them."""
    d = r.device
    if through_service:
        svc, sn = r.svc, r.sn
        op = lambda name: lambda *a: getattr(svc, name)(sn, *a)  # noqa: E731
    else:
        op = lambda name: getattr(d, name)  # noqa: E731
    tc = copy.deepcopy(d._TC_config)

    def rewrite_ui_config():
        d._ui_config = copy.deepcopy(d._ui_config)

    def rewrite_tc_config():
        d._TC_config = copy.deepcopy(tc)

    def rewrite_kit_name():
        d._aakit_name = d._aakit_name

    return [
        ("setBeamAngle", lambda i: op("setBeamAngle")(-6, 5 + i % 25, (i * 37) % 360)),
        ("setOperatingFreq", lambda i: op("setOperatingFreq")(28)),
        ("getBeamGainList", lambda i: op("getBeamGainList")()),
        ("getBeamPhaseList", lambda i: op("getBeamPhaseList")(POLARIZATION.DUAL)),
        ("selectAAKit", lambda i: op("selectAAKit")("K1")),
        ("getChannelSwitch", lambda i: op("getChannelSwitch")(RFMode.TX)),
        ("_ui_config", lambda i: rewrite_ui_config()),
        ("_TC_config", lambda i: rewrite_tc_config()),
        ("_aakit_name", lambda i: rewrite_kit_name()),
    ]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("through_service", [False, True], ids=["direct", "service"])
def test_eight_threads_on_one_device(steering_rig, through_service):
    r = steering_rig
    calls = device_calls(r, through_service)
    answers = {name: [] for name, _ in calls}

    def worker(k):
        for i in range(30):
            name, call = calls[(k + i) % len(calls)]
            answers[name].append(call(k * 100 + i))

    run_threads(*[(worker, k) for k in range(8)])

    for name in ("_ui_config", "_TC_config", "_aakit_name"):
        assert answers[name] and all(a is None for a in answers[name]), name
    for name, got in answers.items():
        if name.startswith("_"):
            continue
        assert got, name
        assert all(isinstance(a, RetType) for a in got), (name, got)
        assert {a.RetCode for a in got} == {RetCode.OK}, (name, {(a.RetCode, a.RetMsg) for a in got})

    # Still whole: a last steer reads back as it alone would.
    d = r.device
    assert d._aakit_name == "K1"
    ret = r.svc.setBeamAngle(r.sn, -6, 30, 0)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    ui = d._ui_config["TX"]
    assert ui["PHASE"] == reference_matrix(30, 0, d._chain_ic_map)[0]
    assert ui["GAIN"] == [[[-6] * 4]]
    gains = r.svc.getBeamGainList(r.sn)
    assert (gains.RetCode, gains.RetData) == (RetCode.OK, [[-6.0] * 4])


# ---- different devices stay parallel ------------------------------------------------------


@pytest.mark.timeout(60)
def test_two_devices_run_side_by_side(lumo_sims):
    """Each simulator holds its answer until the other one has been asked
    too: were the two devices serialised by one lock, the second question
    would only come after the first answer, and each wait would run out."""
    sims = [lumo_sims(), lumo_sims()]
    devices = [make_lumo(s, sn=f"SN{k}", timeout=10) for k, s in enumerate(sims)]
    asked = [threading.Event(), threading.Event()]
    overlapped = []

    def held_answer(k):
        def answer(line):
            asked[k].set()
            overlapped.append(asked[1 - k].wait(5))
            return b"00:11:22:33:44:55\r\n"

        return answer

    for k, s in enumerate(sims):
        s.add_handlers({"GET_MAC": held_answer(k)})
    got = []
    run_threads(*[(lambda d: got.append(d.queryMAC()), d) for d in devices])
    assert [g.RetCode for g in got] == [RetCode.OK, RetCode.OK]
    assert overlapped == [True, True]


# ---- hooks under the device's lock ----------------------------------------------------------


class HookLumo(Lumo):
    """A model whose hardware-version hook comes back into the device (the
    bound checkHWVersion calls the hook while it holds the device's lock)."""

    def __init__(self, *args):
        super().__init__(*args)
        self.in_hook = threading.Event()
        self.go_on = threading.Event()
        self.order = []

    def queryHWVer(self):
        self.in_hook.set()
        self.go_on.wait(5)
        # Back into the same device on the same thread: an operation, an
        # attribute read and write, and the C++ hook through super().
        assert self.queryMAC().RetCode is RetCode.OK
        self._num_board = self._num_board
        ret = super().queryHWVer()
        self.order.append("hook done")
        return ret


def hook_lumo(lumo_sims):
    sim = lumo_sims()
    sim.hw_version = "2.0"
    return make_lumo(sim, cls=HookLumo)


@pytest.mark.timeout(60)
def test_a_hook_calls_back_into_its_own_device(lumo_sims):
    d = hook_lumo(lumo_sims)
    d.go_on.set()
    assert isinstance(d.checkHWVersion([VER("1.0")]), RetType)
    assert d.order == ["hook done"]


@pytest.mark.timeout(60)
def test_a_caller_waiting_for_the_device_lets_the_hook_run(lumo_sims):
    """Thread 2 calls the device while thread 1's hook holds it and still
    needs the interpreter: thread 2 must wait without it, and its call comes
    after the hook's."""
    d = hook_lumo(lumo_sims)
    got = []

    def hook_side():
        got.append(d.checkHWVersion([VER("1.0")]))

    def other_side():
        assert d.in_hook.wait(10)
        d.go_on.set()
        got.append(d.getBoardCount())
        d.order.append("other done")

    run_threads((hook_side,), (other_side,))
    assert d.order == ["hook done", "other done"]
    assert all(isinstance(g, RetType) for g in got) and len(got) == 2


# ---- a beam-table store kept beyond its device -----------------------------------------------


@pytest.mark.timeout(60)
def test_a_kept_beam_store_outlives_its_device(steering_rig, caplog):
    """A script keeps the store while the device is released. A batch that
    is running (its beam checked by the device, then saved through the
    script's callback) holds the device until it returns; after that the
    store answers without a device, as a store made without checks does."""
    r = steering_rig
    assert r.svc._loadBeamPatternTable(r.sn).RetCode is RetCode.OK
    store = r.device._beam_mgt
    assert store is not None
    beam = {"db": -6, "theta": 10, "phi": 0}
    assert store.setBeamPattern(RFMode.TX, 1, BeamType.BEAM, beam, save=False).RetCode is RetCode.OK

    # The save callback runs inside the batch, after the device checked its
    # beam: there the batch stops until the device has been released, or a
    # while. (Log records are handed to Python only once an operation
    # returns, so no log handler runs inside it.)
    entered, released = threading.Event(), threading.Event()
    during_batch = []

    def save(**kw):
        entered.set()
        during_batch.append(released.wait(2))
        return RetType()

    batch = {"TX": {"2": {"beam_description": "", "beam_type": 0, "beam_config": {"db": -6, "theta": 20, "phi": 0}}}}
    answers = []
    batch_run = threading.Thread(
        target=lambda: answers.append(store._setBatchBeamPattern(batch, BTSetOption.UI_SAVE_UPSERT, save))
    )
    batch_run.start()
    assert entered.wait(10)
    r.svc.DeInitDev(r.sn)
    lumo_models.made.pop(r.sn, None)
    r.device = None
    gc.collect()
    released.set()
    batch_run.join()
    assert during_batch == [False]  # the device stayed until the batch returned
    assert answers[0].RetCode is RetCode.OK

    for call in (
        lambda: store.setBeamPattern(RFMode.TX, 3, BeamType.BEAM, beam, save=False),
        lambda: store._BeamPatternTableManager__validateChannelConfig({"db": -6, "theta": 10, "phi": 0}, RFMode.TX),
    ):
        ret = call()
        assert ret.RetCode is RetCode.ERROR_BF_BEAM
    ret = store.getBeamPattern(RFMode.TX, 1)
    assert (ret.RetCode, ret.RetData["beam_config"]) == (RetCode.OK, {"db": -6, "theta": 10, "phi": 0})


# ---- the service publishes a device once it is up -------------------------------------------


class SlowBringUp(Lumo):
    """A bring-up that waits until another thread has asked for the device."""

    bringing_up = threading.Event()
    asked = threading.Event()

    def _instanceInit(self, is_custom_calibration=False):
        SlowBringUp.bringing_up.set()
        SlowBringUp.asked.wait(5)
        return super()._instanceInit(is_custom_calibration)


class RefusedBringUp(Lumo):
    def _instanceInit(self, is_custom_calibration=False):
        super()._instanceInit(is_custom_calibration)
        return RetType(RetCode.ERROR_BF_CALI_PATH, "no table")


@pytest.fixture
def registered():
    def register(cls):
        dev._registerDevClass(LUMO, __name__, cls.__name__)

    yield register
    dev._unregisterDevClass(LUMO)


@pytest.mark.timeout(60)
def test_a_device_is_reached_only_once_it_is_up(workdir, lumo_sims, registered):
    from orvanta.OrvantaService import OrvantaService
    from orvanta.vyxdev.device import DevInitState

    registered(SlowBringUp)
    SlowBringUp.bringing_up.clear()
    SlowBringUp.asked.clear()
    svc = OrvantaService(working_root=str(workdir))
    sim = lumo_sims()
    seen, init = [], []

    def forwarding():
        assert SlowBringUp.bringing_up.wait(10)
        seen.append(svc._checkState("SN1", DevInitState.ST_INIT_OK))
        SlowBringUp.asked.set()

    run_threads((lambda: init.append(svc.initDev("SN1", sim.host, LUMO)),), (forwarding,))
    assert init[0].RetCode is RetCode.OK, init[0].RetMsg
    # Before: no device at all; never one whose bring-up is still running.
    assert len(seen) == 1 and isinstance(seen[0], RetType), seen
    assert (seen[0].RetCode, seen[0].RetMsg) == (RetCode.ERROR_GET_SN, "Can not find sn: SN1")
    assert svc._checkState("SN1", DevInitState.ST_INIT_OK) is True
    svc.DeInitDev("SN1")


@pytest.mark.timeout(60)
def test_a_failed_bring_up_leaves_no_device(workdir, lumo_sims, registered):
    from orvanta.OrvantaService import OrvantaService

    registered(RefusedBringUp)
    svc = OrvantaService(working_root=str(workdir))
    ret = svc.initDev("SN1", lumo_sims().host, LUMO)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_PATH, "no table")
    for answer in (svc.getDeviceConnection("SN1"), svc.getBoardCount("SN1")):
        assert (answer.RetCode, answer.RetMsg) == (RetCode.ERROR_GET_SN, "Can not find sn: SN1")
