"""One service and one serial connection hammered from eight threads at
once: bring-up and de-initialisation, forwarded operations, scans with a
callback, sends on the connection itself and reconnections. Every call ends
with a result (an error result where a reconnection or a de-initialisation
got in the way), never a crash or a deadlock; the sanitizer build runs it too
(docs/developing.md). The serial line carries no command ids: a reply that
came after its exchange gave up is read by the next one, so an answer is
checked to be one that some thread asked for, not its own."""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType
from sim.threads import run_threads

PD = dev.VYXDevType.DEV_PD_COMPORT.value
SN = "PD-12345678"
ROUNDS = 25
CMD = '{"CmdId": 2, "Data": [7]}\r\n'
ASKED = {1, 2, 3, 7}


@pytest.fixture
def svc(workdir):
    dev._registerDevClass(PD, "service_devices", "SerialDev")
    yield OrvantaService()
    dev._unregisterDevClass(PD)


# An exchange that gives up waits its 0.5 s time-out under the connection's
# lock, and more of them give up on a loaded machine (6-14 s here); the
# threads are bounded by run_threads' own 120 s.
@pytest.mark.timeout(150)
def test_service_and_serial_connection_from_eight_threads(svc, detectors):
    sim = detectors()
    assert svc.initDev(SN, sim.path, PD).RetCode is RetCode.OK
    conn = svc.getDeviceConnection(SN).RetData
    conn.setConnTimeout(0.5)
    entries = [f"{SN},{sim.path},{PD}"]
    answered = []

    def is_result(r):
        assert isinstance(r, RetType) and isinstance(r.RetCode, RetCode)
        return r

    def forward(n):
        def run():
            for _ in range(ROUNDS):
                r = is_result(svc.query(SN, n))
                if r.RetCode is RetCode.OK:
                    assert r.RetData in ASKED
                    answered.append(r.RetData)
        return run

    def churn():
        for _ in range(ROUNDS // 5):
            is_result(svc.DeInitDev(SN))
            is_result(svc.initDev(SN, sim.path, PD))

    def scan():
        for _ in range(ROUNDS):
            r = svc.scanDevices(callback=lambda mode, i: RetType(data=list(entries)), keepDevs=[SN])
            assert is_result(r).RetCode is RetCode.OK
            assert list(svc.getScanInfo().RetData) == [SN]

    def send_on_connection():
        for _ in range(ROUNDS):
            r = is_result(conn.sendCmd(CMD, RspType.RSP_INT, 0))
            assert r.RetCode is not RetCode.OK or r.RetData in ASKED

    def reconnect():
        for _ in range(ROUNDS // 5):
            conn.closeConnection()
            conn.initConnection()

    def look_up():
        for _ in range(ROUNDS * 4):
            is_result(svc.getDeviceConnection(SN))

    run_threads((forward(1),), (forward(2),), (forward(3),), (churn,), (scan,), (send_on_connection,), (reconnect,),
                (look_up,))
    assert answered  # queries got through between the disturbances

    # Afterwards the device is brought up again and answers, once the late
    # replies still on the line are read.
    is_result(svc.initDev(SN, sim.path, PD))
    assert 9 in [svc.query(SN, 9).RetData for _ in range(6)]
