"""Every Lumo model and band steers a beam through the service: brought up by
initDev, set to its band's frequency on the steering tables of
lumo_beam_tables (every steered phase and gain has its steps there), its kit
selected, RF mode TX."""

import pytest

import lumo_beam_tables as tables
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from test_lumo_beam import reference_matrix
from test_lumo_models import SERVED


@pytest.mark.parametrize("dev_type, cls, freq, boards, accepted", SERVED, ids=lambda v: getattr(v, "name", None))
def test_every_model_steers_a_beam(workdir, lumo_sims, dev_type, cls, freq, boards, accepted):
    svc = OrvantaService(working_root=str(workdir))
    files = workdir / "files"
    cali = tables.calibration(boards).replace("FCENTER,28.0", f"FCENTER,{float(freq)}")
    (files / f"SN1_{freq}GHz.csv").write_text(cali)
    (files / "AAKIT_K1.csv").write_text(tables.kit(boards, dev_type=dev_type.value))
    sim = lumo_sims()
    try:
        assert svc.initDev("SN1", sim.host, dev_type.value).RetCode is RetCode.OK
        assert svc.setOperatingFreq("SN1", freq).RetCode is RetCode.OK
        # The models read their kits when first asked for the list.
        assert svc.getAAKitList("SN1").RetData == ["K1"]
        assert svc.selectAAKit("SN1", "K1").RetCode is RetCode.OK
        assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
        sim.received.clear()
        ret = svc.setBeamAngle("SN1", -6, 30, 90)
        assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    finally:
        svc.DeInitDev("SN1")
    # A single row of elements steers in the plane of its row (phi 90 -> 180);
    # the Sarn's rows run on across its four boards, sent board 4 first.
    phi = 90 if boards == 4 else 180
    matrix = reference_matrix(30, phi, [boards], freq=freq)[0][0]
    order = [3, 2, 1, 0] if boards == 4 else [0]
    blocks = []
    for ic in order:
        blocks += [0] * 4 + [tables.quantise(p) // 5 for p in matrix[ic]] + [tables.gain_step(-6.0)] * 4 + [1]
    assert sim.lines() == [f"MODULE_CTRL_ {boards},1,0," + ",".join(map(str, blocks))]
