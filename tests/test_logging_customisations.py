"""A customisation of the script's that Python's logging honours is honoured
on every hand-over: the core writes the lines itself only while every object
on the records' way is as the package's set-up made it, and otherwise the
records go through Python's logging, so the log file holds the same bytes as
with ORVANTA_PLAIN_PATHS=1 (every record through Python's logging)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from test_logging_file import CET, PRELUDE, TESTS

RECORDS = [
    ["Dev.SN1", 20, "steered secret=42", 1765700000_250_000_000, None, None],
    ["Dev.SN1", 30, "warned secret=43", 1765700001_500_000_000, None, None],
    ["OrvantaServiceJson", 20, "web secret=44", 1765700002_750_000_000, "c1", None],
]

HELPERS = """
def masked(record):
    record.msg = record.msg.replace("secret", "******")
    return record
"""

# Each customisation as a script would make it, after the set-up.
CUSTOMISATIONS = {
    "handler's filter": 'h = ours("Dev"); h.filter = lambda record: False',
    "handler's emit": 'h = ours("Dev"); h.emit = lambda record, _e=h.emit: _e(masked(record))',
    "handler's handle": 'h = ours("Dev"); h.handle = lambda record, _h=h.handle: _h(masked(record))',
    "handler's format": 'h = ours("Dev"); h.format = lambda record, _f=h.format: _f(record).replace("secret", "**")',
    "formatter's format": 'f = ours("Dev").formatter; f.format = lambda record, _f=f.format: _f(record).upper()',
    "formatter's formatMessage":
        'f = ours("Dev").formatter; f.formatMessage = lambda record, _f=f.formatMessage: _f(record).upper()',
    "logger's makeRecord":
        'l = logging.getLogger("Dev.SN1"); l.makeRecord = lambda *a, _m=l.makeRecord, **k: masked(_m(*a, **k))',
    "logger's handle": 'l = logging.getLogger("Dev.SN1"); l.handle = lambda record, _h=l.handle: _h(masked(record))',
    "Formatter.format":
        '_f = logging.Formatter.format; logging.Formatter.format = lambda self, r: _f(self, r).replace("secret", "**")',
    "LogRecord.getMessage":
        '_g = logging.LogRecord.getMessage; logging.LogRecord.getMessage = lambda self: _g(self).replace("secret", "**")',
    "Handler.filter": 'logging.Handler.filter = lambda self, record: "43" not in record.msg',
    "Logger.makeRecord":
        '_m = logging.Logger.makeRecord; logging.Logger.makeRecord = lambda self, *a, **k: masked(_m(self, *a, **k))',
    "Logger.callHandlers":
        '_c = logging.Logger.callHandlers; logging.Logger.callHandlers = lambda self, r: _c(self, masked(r))',
    "a redaction filter": 'ours("Dev").addFilter(lambda record: masked(record) is not None)',
    "a dropping filter": 'logging.getLogger("Dev.SN1").addFilter(lambda record: False)',
}

# Overrides of logging's own methods made before the set-up first runs: the
# class ones above, and some that pass for logging's own at a glance.
BEFORE_SET_UP = {name: CUSTOMISATIONS[name] for name in
                 ("Formatter.format", "LogRecord.getMessage", "Handler.filter", "Logger.makeRecord",
                  "Logger.callHandlers")}
BEFORE_SET_UP.update({
    "Handler.handle wrapped": (
        "import functools\n_h = logging.Handler.handle\n"
        "logging.Handler.handle = functools.wraps(_h)(lambda self, r: _h(self, masked(r)))"),
    "Handler.filter as logging's removeFilter": "logging.Handler.filter = logging.Filterer.removeFilter",
    "Handler.filter as a static method": 'logging.Handler.filter = staticmethod(lambda record: "43" not in record.msg)',
    "Formatter.formatMessage as a partial method": (
        "import functools\n_m = logging.Formatter.formatMessage\nlogging.Formatter.formatMessage = "
        "functools.partialmethod(lambda self, r: _m(self, r).replace('secret', '**'))"),
})

SET_UP = "VYXLogging().applyLogger()\n"


def file_bytes(tmp_path, customisation, plain, before=""):
    root = tmp_path / ("plain" if plain else "default")
    root.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PLAIN_PATHS"}
    if plain:
        env["ORVANTA_PLAIN_PATHS"] = "1"
    env["TZ"] = CET
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    body = HELPERS + customisation + """
before = _direct_lines()
_hand_over(ARGS)
print(json.dumps(dict(written=written(), direct=_direct_lines() - before)))
"""
    prelude = PRELUDE
    if before:
        assert prelude.count(SET_UP) == 1
        prelude = prelude.replace(SET_UP, HELPERS + before + "\n" + SET_UP)
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(body), str(root), json.dumps(RECORDS)],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def untouched(tmp_path_factory):
    return file_bytes(tmp_path_factory.mktemp("untouched"), "", plain=True)["written"]


def test_without_customisation_the_core_writes_python_logging_s_bytes(tmp_path, untouched):
    got = file_bytes(tmp_path, "", plain=False)
    assert got["written"] == untouched
    # The child runs without the switch: the direct writer where it is built in.
    built_in = sys.implementation.name == "cpython" and (3, 11) <= sys.version_info[:2] <= (3, 13)
    assert got["direct"] == (len(RECORDS) if built_in else 0)


@pytest.mark.parametrize("name", list(CUSTOMISATIONS))
def test_a_customisation_is_honoured_byte_for_byte(tmp_path, untouched, name):
    plain = file_bytes(tmp_path, CUSTOMISATIONS[name], plain=True)["written"]
    # The customisation shows in the file at all (else the case tests nothing).
    assert plain != untouched
    got = file_bytes(tmp_path, CUSTOMISATIONS[name], plain=False)
    assert got["written"] == plain


@pytest.mark.parametrize("name", list(BEFORE_SET_UP))
def test_an_override_made_before_the_set_up_is_honoured_byte_for_byte(tmp_path, untouched, name):
    plain = file_bytes(tmp_path, "", plain=True, before=BEFORE_SET_UP[name])["written"]
    assert plain != untouched
    got = file_bytes(tmp_path, "", plain=False, before=BEFORE_SET_UP[name])
    assert got["written"] == plain
    assert got["direct"] == 0
