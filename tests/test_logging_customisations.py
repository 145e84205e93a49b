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

# The children on the default paths run without the switch: the direct
# writer where it is built in.
BUILT_IN = sys.implementation.name == "cpython" and (3, 11) <= sys.version_info[:2] <= (3, 13)


def run_child(tmp_path, script, plain):
    """Runs the script in a child of its own, on the default paths or on
    the plain ones, and gives the JSON it printed last."""
    root = tmp_path / ("plain" if plain else "default")
    root.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "ORVANTA_PLAIN_PATHS"}
    if plain:
        env["ORVANTA_PLAIN_PATHS"] = "1"
    env["TZ"] = CET
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", script, str(root), json.dumps(RECORDS)],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def file_bytes(tmp_path, customisation, plain, before=""):
    body = HELPERS + customisation + """
before = _direct_lines()
_hand_over(ARGS)
print(json.dumps(dict(written=written(), direct=_direct_lines() - before)))
"""
    prelude = PRELUDE
    if before:
        assert prelude.count(SET_UP) == 1
        prelude = prelude.replace(SET_UP, HELPERS + before + "\n" + SET_UP)
    return run_child(tmp_path, prelude + textwrap.dedent(body), plain)


@pytest.fixture(scope="module")
def untouched(tmp_path_factory):
    return file_bytes(tmp_path_factory.mktemp("untouched"), "", plain=True)["written"]


def test_without_customisation_the_core_writes_python_logging_s_bytes(tmp_path, untouched):
    got = file_bytes(tmp_path, "", plain=False)
    assert got["written"] == untouched
    assert got["direct"] == (len(RECORDS) if BUILT_IN else 0)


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


# Classes of the script's put in the place of an object's own once records
# took the direct way. Each override notes what it is given and changes
# nothing else, so the file holds the same lines either way.
COUNTING = '''
SEEN = []


class CountingHandler(type(ours("Dev"))):
    def emit(self, record):
        SEEN.append(record.msg)
        super().emit(record)


class CountingLogger(logging.Logger):
    def callHandlers(self, record):
        SEEN.append(record.msg)
        super().callHandlers(record)


class CountingFormatter(logging.Formatter):
    def format(self, record):
        SEEN.append(record.msg)
        return super().format(record)


class CountingStyle(logging.PercentStyle):
    def format(self, record):
        SEEN.append(record.msg)
        return super().format(record)


class CountingHandle(logging.Handler):
    def handle(self, record):
        SEEN.append(record.msg)
        return super().handle(record)


def reading_handlers(base):
    """A logger class that notes the logger's name whenever its handlers
    are read: once for each record that reaches it."""
    class Counting(base):
        @property
        def handlers(self):
            SEEN.append(self.name)
            return self.__dict__["handlers"]
    return Counting


def while_formatting(change):
    """Makes the change as soon as a formatter's format is entered: in the
    first hand-over, while the direct way checks our formatter, or while
    Python's logging formats the first record."""
    code = logging.Formatter.format.__code__

    def hook(frame, event, arg):
        if event == "call" and frame.f_code is code:
            sys.setprofile(None)
            change()
    sys.setprofile(hook)
'''

SN1 = [r[2] for r in RECORDS if r[0] == "Dev.SN1"]
EVERY = [r[2] for r in RECORDS]

# (change made as the first hand-over starts, change made after it, what the
# overrides see of the second hand-over)
CLASS_SWAPS = {
    "our handler's class": ("", 'ours("Dev").__class__ = CountingHandler', SN1),
    "the record's logger's class": ("", 'logging.getLogger("Dev.SN1").__class__ = CountingLogger', SN1),
    "our formatter's class": ("", 'ours("Dev").formatter.__class__ = CountingFormatter', SN1),
    "our formatter's style's class": ("", 'ours("Dev").formatter._style.__class__ = CountingStyle', SN1),
    "a parent logger's class": (
        "", 'logging.getLogger("Dev").__class__ = reading_handlers(logging.Logger)', ["Dev", "Dev"]),
    "the root logger's class": (
        "", "logging.getLogger().__class__ = reading_handlers(logging.RootLogger)", ["root"] * len(RECORDS)),
    "a base class under logging's handlers": ("", "logging.StreamHandler.__bases__ = (CountingHandle,)", EVERY),
    "our handler's class, while its route is decided": (
        'h = ours("Dev")\nwhile_formatting(lambda: setattr(h, "__class__", CountingHandler))', "", SN1),
    "our handler's emit, while its route is decided": (
        'h = ours("Dev")\n'
        'while_formatting(lambda: setattr(h, "emit", lambda r, _e=h.emit: SEEN.append(r.msg) or _e(r)))', "", SN1),
}


def after_a_first_hand_over(tmp_path, while_first, after_first, plain):
    body = COUNTING + while_first + """
before = _direct_lines()
_hand_over(ARGS)
first = _direct_lines() - before
""" + after_first + """
SEEN.clear()
before = _direct_lines()
_hand_over(ARGS)
print(json.dumps(dict(written=written(), first=first, direct=_direct_lines() - before, seen=SEEN)))
"""
    return run_child(tmp_path, PRELUDE + body, plain)


@pytest.mark.parametrize("name", list(CLASS_SWAPS))
def test_a_class_put_in_place_after_records_went_directly_sees_the_next_ones(tmp_path, name):
    while_first, after_first, seen = CLASS_SWAPS[name]
    plain = after_a_first_hand_over(tmp_path, while_first, after_first, plain=True)
    assert plain["seen"] == seen
    got = after_a_first_hand_over(tmp_path, while_first, after_first, plain=False)
    if not while_first:
        # The first hand-over took the direct way (else the case tests nothing).
        assert got["first"] == (len(RECORDS) if BUILT_IN else 0)
    assert got["seen"] == seen
    assert got["direct"] == 0
    assert got["written"] == plain["written"]
