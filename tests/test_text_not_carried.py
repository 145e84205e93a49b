"""A str that the package cannot carry as UTF-8 (a lone surrogate in it) is
refused as encoding it refuses it: Python's own UnicodeEncodeError and
wording, never a complaint that a str was given where a str was wanted. A
path is given to the file system as os.fsencode gives it, so the escaped
byte of a folder name that is no UTF-8 is carried and the same folder read."""

import logging
import os

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _RspType as RspType
from orvanta.vyxdev.VYXTableManager import AAKitTableManager
from sim.tcp_instrument import connect
from test_json_lone_surrogates import Records, served_lumo

KIT = "K\udc80"


def encode_error(text, encode=lambda t: t.encode("utf-8")):
    """What this interpreter says encoding `text`: (type, message)."""
    with pytest.raises(UnicodeEncodeError) as e:
        encode(text)
    return type(e.value), str(e.value)


def refusal(call):
    with pytest.raises(Exception) as e:
        call()
    return type(e.value), str(e.value)


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """(service, serial number, device) of a served Lumo with kit K1."""
    from sim import lumo as lumo_models

    root = tmp_path_factory.mktemp("served")
    here = os.getcwd()
    svc, sn, _, sim = served_lumo(str(root))
    os.chdir(here)
    yield svc, sn, lumo_models.made[sn]
    sim.close()


DIRECT = {
    "device selectAAKit": lambda sn, dev: dev.selectAAKit(KIT),
    "device getAAKitInfo": lambda sn, dev: dev.getAAKitInfo(KIT),
    "kit store getAAKitInfo": lambda sn, dev: dev._aakit_mgt.getAAKitInfo(KIT),
    "kit store deleteAAKitInfo": lambda sn, dev: dev._aakit_mgt.deleteAAKitInfo(KIT),
}


@pytest.mark.parametrize("call", DIRECT.values(), ids=DIRECT.keys())
def test_a_kit_name_with_a_lone_surrogate_raises_as_encoding_it_does(served, call):
    _, sn, dev = served
    assert refusal(lambda: call(sn, dev)) == encode_error(KIT)


SERVED = {
    "selectAAKit": lambda svc, sn: svc.selectAAKit(sn, KIT),
    "getAAKitInfo": lambda svc, sn: svc.getAAKitInfo(sn, KIT),
}


@pytest.mark.parametrize("name", SERVED)
def test_the_service_logs_the_encoding_error_of_a_kit_name(served, name):
    svc, sn, _ = served
    handler = Records()
    logging.getLogger("OrvantaService").addHandler(handler)
    try:
        ret = SERVED[name](svc, sn)
    finally:
        logging.getLogger("OrvantaService").removeHandler(handler)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR, f"Exception from calling: {name}")
    failures = [r.exc_info[1] for r in handler.records if r.exc_info]
    assert [(type(e), str(e)) for e in failures] == [encode_error(KIT)]


def test_a_kit_store_path_is_taken_as_os_fsencode_takes_it(tmp_path):
    folder = os.fsencode(tmp_path) + b"/caf\xe9"
    os.mkdir(folder)
    AAKitTableManager(8, 4, path=os.fsdecode(folder) + "/")
    unencodable = str(tmp_path) + "/x\ud800/"
    assert refusal(lambda: AAKitTableManager(8, 4, path=unencodable)) == encode_error(unencodable, os.fsencode)


@pytest.mark.parametrize("rsp", [RspType.RSP_NONE, RspType.RSP_STRING])
def test_a_lan_command_with_a_lone_surrogate_answers_the_encoding_error_and_sends_nothing(tcp_instruments, rsp):
    sim = tcp_instruments(table={"GET_FW_VER": "1"})
    conn = connect(sim)
    cmd = "GET_FW_VER\udc80\r\n"
    ret = conn.sendCmd(cmd, rsp)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: " + encode_error(cmd)[1])
    # The connection still serves the next command, and only that one went out.
    assert conn.sendCmd("GET_FW_VER\r\n", RspType.RSP_STRING).RetData == "1"
    assert sim.lines() == ["GET_FW_VER"]
