"""OrvantaService called from several threads at once: device creation and
de-initialisation, scans and forwarded operations run side by side without a
crash, a deadlock or a lost device. The sanitizer build runs it too
(docs/developing.md)."""

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from sim.tcp_instrument import TcpInstrument
from sim.threads import run_threads

LUMO = dev.VYXDevType.DEV_LUMO.value
ROUNDS = 40
STABLE = ["S-0", "S-1"]
CHURN = {t: [f"C{t}-{i}" for i in range(4)] for t in range(4)}


@pytest.fixture
def svc(workdir):
    dev._registerDevClass(LUMO, "service_devices", "EchoDev")
    yield OrvantaService()
    dev._unregisterDevClass(LUMO)


@pytest.fixture
def instrument():
    with TcpInstrument(table={"PING": b"pong\r\n"}) as sim:
        yield sim


def test_concurrent_init_deinit_scan_and_forwarding(svc, instrument):
    host = instrument.host
    for sn in STABLE:
        assert svc.initDev(sn, host, LUMO).RetCode is RetCode.OK
    every = STABLE + [sn for sns in CHURN.values() for sn in sns]
    entries = [f"{sn},{host},{LUMO}" for sn in every]
    assert svc.scanDevices(callback=lambda mode, i: RetType(data=list(entries)), keepDevs=list(every)).RetCode is RetCode.OK
    present = {}

    def churn(t):
        for r in range(ROUNDS):
            for i, sn in enumerate(CHURN[t]):
                if (r + i) % 2 == 0:
                    # Half the threads take the address from the scan table
                    # that the scan thread keeps replacing.
                    ret = svc.initDev(sn, host, LUMO) if t % 2 else svc.initDev(sn)
                    assert ret.RetCode is RetCode.OK, ret.RetMsg
                    present[sn] = True
                else:
                    svc.DeInitDev(sn)
                    present[sn] = False

    def scan():
        for _ in range(ROUNDS * 2):
            ret = svc.scanDevices(callback=lambda mode, i: RetType(data=list(entries)), keepDevs=list(every))
            assert ret.RetCode is RetCode.OK
            assert set(svc.getScanInfo().RetData) == set(every)

    def forward(sn):
        for _ in range(ROUNDS * 3):
            assert svc.ping(sn).RetData == "pong"
            assert svc.op(sn, 1).RetCode is RetCode.OK

    run_threads(
        *[(churn, t) for t in CHURN],
        (scan,),
        *[(forward, sn) for sn in STABLE],
    )

    for sn in STABLE:
        assert svc.ping(sn).RetData == "pong"
    for sn, alive in present.items():
        assert (svc.getDeviceConnection(sn).RetCode is RetCode.OK) is alive, sn
