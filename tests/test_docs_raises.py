"""The README's "Where calls raise" list holds for the tree.

Each row is a raise a user meets from the service's own calls: the call
raises that exception, and the README's list names the call (as the text it
shows) and the exception (or, for the host's own, says so) in one item.
"""

import pathlib
import pickle
import re

import pytest

import orvanta.vyxdev.device as dev
from orvanta.OrvantaService import OrvantaService
from sim.service_fixtures import scan_with
from sim.tcp_instrument import TcpInstrument
from sim.web_host import WebHost

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
LUMO = dev.VYXDevType.DEV_LUMO.value


def raise_list_items():
    """The items of the README's "Where calls raise" section, each folded to
    one line (a sub-item is an item of its own)."""
    text = README.read_text(encoding="utf-8")
    start = text.index("### Where calls raise")
    end = text.find("\n#", start + 1)
    items = []
    for line in text[start:end].splitlines():
        if re.match(r"\s*- ", line):
            items.append(line.strip())
        elif items and line.strip():
            items[-1] += " " + line.strip()
    return items


def local_service_saved(svc):
    with TcpInstrument() as sim:
        svc.initDev("L1", sim.host, LUMO)
        pickle.dumps(svc)


def web_disconnect_fails(svc):
    host = WebHost()
    web = OrvantaService(host, "client")
    web.initDev("W1", "x", LUMO)
    host.replies.append(RuntimeError("host down"))
    web.DeInitDev("W1")


CASES = [
    ("`initDev(5)`", TypeError, lambda svc: svc.initDev(5)),
    ("`initDev(sn, 5, dev_type)`", TypeError, lambda svc: svc.initDev("A", 5, LUMO)),
    ("`scanDevices(keepDevs=...)`", TypeError,
     lambda svc: svc.scanDevices(callback=scan_with("A,h,7"), keepDevs="A")),
    ("`initDev(sn, address)`", ValueError, lambda svc: svc.initDev("A", "127.0.0.1")),
    ("a device type", ValueError, lambda svc: svc.initDev("A", "127.0.0.1", 999)),
    ("dunder names", AttributeError, lambda svc: svc.__no_such_name__),
    ("`scanDevices()` without a callback in web mode", AttributeError,
     lambda svc: OrvantaService(WebHost(), "client").scanDevices()),
    ("`pickle.dumps(service)`", AttributeError, local_service_saved),
    ("`DeInitDev` raises what the host's disconnect raises", RuntimeError, web_disconnect_fails, "what the host raises"),
]


@pytest.mark.parametrize("shown, error, call, named_as", [c + (None,) * (4 - len(c)) for c in CASES],
                         ids=[c[0].strip("`") for c in CASES])
def test_a_listed_raise(workdir, register, shown, error, call, named_as):
    register(LUMO)
    with pytest.raises(error):
        call(OrvantaService())
    named = [item for item in raise_list_items() if shown in item]
    assert named, f"the README's raise list does not show {shown}"
    named_as = named_as or f"`{error.__name__}`"
    assert any(named_as in item for item in named), named


# ---- a reply an operation cannot read ----------------------------------------------
# A device object used directly raises what reading the reply met; the service
# answers the same reply with ERROR "Exception from calling: <operation>". The
# README's list says both.

STATUS = ",".join(map(str, range(16)))
CONVERTER = dev.VYXDevType.DEV_CONVERTER.value
VORNET = dev.VYXDevType.DEV_VORNET_PLON.value


def vornet_reply(attr, text):
    return lambda sim: setattr(sim, attr, text)


def converter_reply(text):
    return lambda sim: sim.script("GET_ALL_STATUS", text)


UNREADABLE = [
    # (what the reply is, family, the reply set on the simulator, operation, what reading it raises)
    ("a field that is no number", "vornet", vornet_reply("stat_text", STATUS[:-2] + "x"), "getOperatingStatus",
     ValueError),
    ("two answers run together", "vornet", vornet_reply("stat_text", STATUS + "\r\n" + STATUS), "getOperatingStatus",
     ValueError),
    ("a 1 MB line", "vornet", vornet_reply("stat_text", "7" * (1 << 20)), "getOperatingStatus", ValueError),
    ("an RF mode cut short", "vornet", vornet_reply("mode_text", "0,"), "getRFMode", KeyError),
    ("a status cut short", "converter", converter_reply("0,"), "getUDState", ValueError),
    ("two of three status values", "converter", converter_reply("0,0"), "getUDState", IndexError),
]


@pytest.fixture
def family_device(workdir, vornet_sims, converter_sims):
    """family_device(family): (device object used directly, service, sn, simulator),
    both on one simulator of the family."""
    from orvanta.vyxdev.DevUpDown import UDConverter
    from sim.tcp_instrument import connect
    from sim.vornet import make_vornet

    def make(family):
        sim = vornet_sims() if family == "vornet" else converter_sims()
        if family == "vornet":
            device, dev_type = make_vornet(sim), VORNET
        else:
            device, dev_type = UDConverter("UD1", sim.host, CONVERTER, connect(sim)), CONVERTER
        svc = OrvantaService()
        assert svc.initDev("SN2", sim.host, dev_type).RetCode.name == "OK"
        return device, svc, "SN2", sim

    return make


@pytest.mark.parametrize("family, reply, operation, error", [c[1:] for c in UNREADABLE],
                         ids=[c[0] for c in UNREADABLE])
def test_a_reply_that_cannot_be_read(family_device, family, reply, operation, error):
    device, svc, sn, sim = family_device(family)
    reply(sim)
    with pytest.raises(error):
        getattr(device, operation)()
    reply(sim)
    ret = getattr(svc, operation)(sn)
    assert (ret.RetCode.name, ret.RetMsg) == ("ERROR", f"Exception from calling: {operation}")
    items = raise_list_items()
    direct = [item for item in items if "reply they cannot read" in item]
    assert direct, "the README's raise list does not say what a device object raises on a reply it cannot read"
    assert all(f"`{error.__name__}`" in item for item in direct), direct
    through_service = [item for item in items if "Exception from calling: <operation>" in item]
    assert any("a reply it cannot read" in item for item in through_service), through_service
