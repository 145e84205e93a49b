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
