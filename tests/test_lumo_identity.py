"""Lumo identity queries: older single-polarisation firmware is not asked
and answers "unknown"; dual-polarisation devices are always asked."""

import pytest

from orvanta.VYXPublic import RetCode
from sim.lumo import make_lumo
from sim.tcp_instrument import REFUSE


@pytest.mark.parametrize(
    "fw, polarizations, hw, mac",
    [
        ("v1.2.9", 1, "unknown", "unknown"),
        ("v1.2.10", 1, "unknown", "00:11:22:33:44:55"),
        ("v1.2.11", 1, "HW-1.0", "00:11:22:33:44:55"),
        ("v1.3.0", 1, "HW-1.0", "00:11:22:33:44:55"),
        ("v1.2.9", 2, "HW-1.0", "00:11:22:33:44:55"),
    ],
)
def test_identity_queries_by_firmware_and_polarisation(lumo_sims, fw, polarizations, hw, mac):
    sim = lumo_sims(fw_version=fw)
    d = make_lumo(sim)
    d._num_polarization = polarizations
    results = [d.queryHWVer(), d.queryMAC()]
    assert [(r.RetCode, r.RetData) for r in results] == [(RetCode.OK, hw), (RetCode.OK, mac)]
    asked = [line for line, answer in (("GET_HW_VER", hw), ("GET_MAC", mac)) if answer != "unknown"]
    assert sim.lines()[1:] == asked


def test_a_failed_query_is_returned_unchanged(lumo_sims):
    sim = lumo_sims(fw_version="v1.2.11")
    d = make_lumo(sim)
    sim.inject(REFUSE)
    ret = d.queryMAC()
    assert ret.RetCode is RetCode.ERROR_SEND_CMD
    assert sim.lines()[1:] == ["GET_MAC"]


def test_identity_through_the_service(lumo_sims, workdir):
    from orvanta.OrvantaService import OrvantaService
    import orvanta.vyxdev.device as dev

    sim = lumo_sims(fw_version="v1.2.10")
    svc = OrvantaService(working_root=str(workdir))
    assert svc.initDev("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value).RetCode is RetCode.OK
    assert svc.queryHWVer("SN1").RetData == "unknown"
    assert svc.queryMAC("SN1").RetData == "00:11:22:33:44:55"
    svc.DeInitDev("SN1")
