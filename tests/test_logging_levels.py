"""The core keeps each logger's levels between messages: a change of the
logging configuration made in Python, by any of logging's own means, is
seen at the next message, and a command whose messages are all off never
enters Python's logging (where the level watch runs; elsewhere it asks
logging for the level and still logs nothing)."""

import logging

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import _interp_mechanisms, _RspType as RspType
from sim.tcp_instrument import connect

# The core keeps levels between configuration changes only where the level
# watch runs (bindings/interp/interp.hpp); with ORVANTA_PLAIN_PATHS=1 it asks.
LEVEL_WATCH = _interp_mechanisms()["level_watch"]


class Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.NOTSET)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def comm_records():
    """Records of the communication logger, with its level and the root's restored after the test."""
    comm, root = logging.getLogger("Comm"), logging.getLogger()
    saved = comm.level, root.level, root.handlers[:]
    handler = Records()
    comm.addHandler(handler)
    yield handler.records
    comm.removeHandler(handler)
    for h in [h for h in root.handlers if h not in saved[2]]:
        root.removeHandler(h)
        h.close()
    logging.disable(logging.NOTSET)
    comm.setLevel(saved[0])
    root.setLevel(saved[1])


def debug_lines(records):
    return [r for r in records if r.levelno == logging.DEBUG]


def basic_config_debug():
    logging.getLogger("Comm").setLevel(logging.NOTSET)
    logging.basicConfig(level=logging.DEBUG, force=True)


@pytest.mark.parametrize(
    "turn_on, turn_off",
    [
        (lambda: logging.getLogger("Comm").setLevel(logging.DEBUG),
         lambda: logging.getLogger("Comm").setLevel(logging.INFO)),
        # Through the parent: the logger's own level stays NOTSET.
        (basic_config_debug, lambda: logging.getLogger().setLevel(logging.WARNING)),
        (lambda: logging.getLogger("Comm").setLevel(logging.DEBUG), lambda: logging.disable(logging.INFO)),
    ],
    ids=["setLevel", "basicConfig", "disable"],
)
def test_configuration_changes_are_seen_at_the_next_message(tcp_instruments, comm_records, turn_on, turn_off):
    sim = tcp_instruments(table={"Q?": b"\x01"})
    conn = connect(sim)
    logging.getLogger("Comm").setLevel(logging.INFO)
    logging.getLogger().setLevel(logging.WARNING)
    # The core has kept the level by the time the configuration changes.
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
    assert debug_lines(comm_records) == []

    turn_on()
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
    assert len(debug_lines(comm_records)) >= 2  # what was sent and what came back

    turn_off()
    comm_records.clear()
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
    assert debug_lines(comm_records) == []


def test_a_command_with_its_messages_off_never_enters_logging(tcp_instruments, comm_records, monkeypatch):
    sim = tcp_instruments(table={"Q?": b"\x01"})
    conn = connect(sim)
    logging.getLogger("Comm").setLevel(logging.INFO)
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetCode == RetCode.OK
    comm_records.clear()

    calls = []
    for name in ("getEffectiveLevel", "isEnabledFor", "log"):
        original = getattr(logging.Logger, name)
        monkeypatch.setattr(
            logging.Logger, name, lambda self, *a, _n=name, _f=original, **kw: calls.append(_n) or _f(self, *a, **kw)
        )
    for _ in range(20):
        assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
    if LEVEL_WATCH:
        assert calls == []
    else:
        assert set(calls) <= {"getEffectiveLevel", "isEnabledFor"}
    assert comm_records == []


@pytest.mark.parametrize("raised", [KeyboardInterrupt, RuntimeError], ids=["interrupt", "failure"])
def test_a_level_question_that_fails_once_leaves_the_logger_logging(tcp_instruments, comm_records, monkeypatch,
                                                                   raised):
    # Asking the level fails once: a Ctrl-C landing there reaches the caller,
    # a failure of logging is reported as unraisable; either way, the next
    # command's messages are logged, not dropped as if every level were off.
    sim = tcp_instruments(table={"Q?": b"\x01"})
    conn = connect(sim)
    comm = logging.getLogger("Comm")
    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: unraisable.append(u.exc_type))

    def fails_once():
        del comm.getEffectiveLevel
        raise raised("asked the level")

    comm.getEffectiveLevel = fails_once
    comm.setLevel(logging.DEBUG)  # the level is asked again at the next message
    if raised is KeyboardInterrupt:
        with pytest.raises(KeyboardInterrupt, match="asked the level"):
            conn.sendCmd("Q?\r\n", RspType.RSP_INT)
        assert unraisable == []
    else:
        assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
        assert unraisable and set(unraisable) == {RuntimeError}
    assert "getEffectiveLevel" not in vars(comm)
    comm_records.clear()
    assert conn.sendCmd("Q?\r\n", RspType.RSP_INT).RetData == 1
    assert len(debug_lines(comm_records)) >= 2  # what was sent and what came back
