"""A working folder whose name is no UTF-8 (byte 0xE9 in it), given as
working_root or as the current folder: the service starts there, its log
file is written there, a beam table is saved there, and every path handed
back is the str os.fsdecode makes of the bytes, as open() takes it.

Each case runs in a child interpreter of its own: the service sets up the
process's logging and root folders once."""

import json
import os
import pathlib

import pytest

from sim.child import run_python

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import json, logging, os, pathlib, sys
from orvanta.OrvantaService import OrvantaService
from orvanta.VYXPublic import RetCode, RFMode
from orvanta.VYXUtils import _Utils
import orvanta.vyxdev.device as dev
from sim.lumo import LumoSim, calibration

root, how, kit = sys.argv[1], sys.argv[2], sys.argv[3]
os.chdir(root)
files = pathlib.Path(root) / "files"
files.mkdir()
(files / "SN1_28GHz.csv").write_text(calibration("SN1"))
(files / "AAKIT_K1.csv").write_text(open(kit).read().replace("AAKIT_NAME,Official", "AAKIT_NAME,K1"))
svc = OrvantaService(working_root=root) if how == "working_root" else OrvantaService()
sim = LumoSim()
dev._registerDevClass(dev.VYXDevType.DEV_LUMO.value, "sim.lumo", "PreloadLumo")
results = [svc.initDev("SN1", sim.host, dev.VYXDevType.DEV_LUMO.value, False), svc.selectAAKit("SN1", "K1"),
           svc.setRFMode("SN1", RFMode.TX), svc._loadBeamPatternTable("SN1"),
           svc.setBeamPattern("SN1", RFMode.TX, 3, 0, description="saved")]
logging.getLogger("BeamTbl").warning("a line of the script's own")
print(json.dumps({
    "results": [[r.RetCode.name, r.RetMsg] for r in results],
    "folders": {k: os.fsencode(v).hex() for k, v in svc.getRootDirectory().RetData.items()},
    "log_dir": os.fsencode(_Utils.log_dir).hex(),
}))
sim.close()
"""


@pytest.mark.parametrize("how", ["working_root", "current folder"])
def test_the_service_its_log_and_a_table_save_work_in_a_folder_named_with_byte_e9(tmp_path, how):
    root_bytes = os.fsencode(tmp_path) + b"/caf\xe9"
    os.mkdir(root_bytes)
    root = os.fsdecode(root_bytes)
    kit = HERE / "data" / "aakit" / "official.csv"
    done = run_python(CHILD, root, how, kit, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "Logging error" not in done.stderr, done.stderr[-3000:]
    got = json.loads(done.stdout.splitlines()[-1])
    assert [code for code, _ in got["results"]] == ["OK"] * 5, got["results"]
    # Each folder comes back as the bytes it has on the disk.
    assert {k: bytes.fromhex(v) for k, v in got["folders"].items()} == {
        "root_directory": root_bytes, "files_dir": root_bytes + b"/files", "log_dir": root_bytes + b"/orvanta_log"}
    assert bytes.fromhex(got["log_dir"]) == root_bytes + b"/orvanta_log"
    # The log is UTF-8 text; the folder's own byte is written as its escape.
    log = (root_bytes + b"/orvanta_log/orvanta.log")
    with open(log, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert any(line.endswith("[INFO] Working Root directory: " + root.encode("utf-8", "backslashreplace").decode())
               for line in lines), lines
    assert lines[-1].endswith("BeamTbl [WARNING] a line of the script's own")
    with open(root_bytes + b"/files/BeamTable/Beam_Configuration_SN1_28GHz_K1.json", encoding="utf-8") as f:
        assert '"beam_description": "saved"' in f.read()
