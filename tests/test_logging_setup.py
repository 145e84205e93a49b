"""VYXLogging.applyLogger: the package's loggers write to the log directory,
and applying again neither doubles handlers nor touches anyone else's."""

import logging

import pytest

from orvanta.VYXLogging import VYXLogging
from orvanta.VYXUtils import _Utils

PACKAGE_LOGGERS = ["OrvantaService", "OrvantaServiceJson", "Comm", "Dev"]


@pytest.fixture
def logdirs(workdir):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    levels = {n: logging.getLogger(n).level for n in PACKAGE_LOGGERS}
    (workdir / "files").mkdir()
    (workdir / "orvanta_log").mkdir()
    _Utils._initRoot(str(workdir), str(workdir / "files"), str(workdir / "orvanta_log"))
    yield workdir / "orvanta_log"
    for name in ["OrvantaService", "OrvantaServiceJson", "Comm", "CaliTbl", "AAKitTbl", "UDDeltaTbl", "BeamTbl",
                 "TblDB", "BeamMgr", "FPGA", "Dev"]:
        lg = logging.getLogger(name)
        for h in [h for h in lg.handlers if h.get_name() == "orvanta"]:
            lg.removeHandler(h)
            h.close()
    for n, lv in levels.items():
        logging.getLogger(n).setLevel(lv)
    if all(saved):
        _Utils._initRoot(*saved)


def ours(name):
    return [h for h in logging.getLogger(name).handlers if h.get_name() == "orvanta"]


def test_apply_twice_keeps_one_handler_and_foreign_ones(logdirs):
    foreign = logging.NullHandler()
    logging.getLogger("OrvantaService").addHandler(foreign)
    try:
        VYXLogging().applyLogger()
        VYXLogging().applyLogger()
        for name in PACKAGE_LOGGERS:
            assert len(ours(name)) == 1
        assert foreign in logging.getLogger("OrvantaService").handlers
    finally:
        logging.getLogger("OrvantaService").removeHandler(foreign)


def test_records_reach_the_log_file(logdirs):
    VYXLogging().applyLogger()
    logging.getLogger("OrvantaService").info("banner line")
    json = logging.getLogger("OrvantaServiceJson")
    logging.LoggerAdapter(json, {"user": "client-7"}).info("web line")
    json.info("no user field")  # must not break the handler
    logging.getLogger("Dev.SN1").warning("[SN1] device line")
    for name in PACKAGE_LOGGERS:
        for h in ours(name):
            h.flush()
    text = (logdirs / "orvanta.log").read_text()
    assert "OrvantaService [INFO] banner line" in text
    assert "[client-7] web line" in text and "no user field" in text
    assert "[SN1] device line" in text
