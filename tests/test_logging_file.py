"""The package's log handler (VYXLogging.applyLogger) is a FileHandler whose
file the core writes. The records an operation hands over in one go are
written by the core as lines, without a Python record, while nothing but the
package's own handlers, as the set-up left them, is on their way; then the
file holds exactly the bytes Python's logging would have written. Anything
else on the way sends the records through Python's logging as before.

pytest's logging plugin puts handlers of its own on the root logger, which
takes every record off the direct way; so each test runs a script of its own
in a fresh interpreter (with a fixed time zone), and reads from the core how
many lines it wrote directly."""

import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from orvanta.VYXUtils import _interp_mechanisms

# The core writes the lines itself only where its direct writer runs
# (bindings/interp/interp.hpp); elsewhere, and with ORVANTA_PLAIN_PATHS=1
# (which the scripts below inherit), Python's logging writes the same bytes.
DIRECT_WRITER = _interp_mechanisms()["direct_log_writer"]


def direct_lines(n):
    """How many of n lines the core writes itself."""
    return n if DIRECT_WRITER else 0


TESTS = os.path.dirname(os.path.abspath(__file__))
# Central European time with its summer time, written out so that no zone
# database is needed.
CET = "CET-1CEST,M3.5.0,M10.5.0/3"

PRELUDE = """
import json, logging, os, sys, time
from orvanta.VYXLogging import VYXLogging, _direct_lines, _hand_over, _log_without_gil
from orvanta.VYXUtils import _Utils

ROOT = sys.argv[1]
ARGS = json.loads(sys.argv[2])
for d in ("files", "logs"):
    os.makedirs(os.path.join(ROOT, d), exist_ok=True)
_Utils._initRoot(ROOT, os.path.join(ROOT, "files"), os.path.join(ROOT, "logs"))
LOG = os.path.join(ROOT, "logs", "orvanta.log")
VYXLogging().applyLogger()


def written(path=LOG):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "surrogateescape")
    except FileNotFoundError:
        return None


def ours(name):
    return [h for h in logging.getLogger(name).handlers if h.get_name() == "orvanta"][0]


class Seen(logging.Handler):
    '''A handler of the script's own.'''

    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


seen = Seen()
"""


def run_script(tmp_path, body, args=None, tz=CET):
    """Runs the prelude and `body` in a fresh interpreter; the last line it
    prints is JSON, returned with what it wrote to stderr."""
    env = dict(os.environ, TZ=tz)
    env["PYTHONPATH"] = os.pathsep.join([TESTS, env.get("PYTHONPATH", "")])
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body), str(tmp_path), json.dumps(args)],
                          env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1]), done.stderr


# ---- the same bytes as Python's logging -----------------------------------------------------

PLAIN = "%(asctime)s - %(name)s [%(levelname)s] %(message)s"
WITH_USER = "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s"

# Times in nanoseconds, around both changes of summer time in 2026 and in
# winter; the first is a nanosecond before a second's end, which a record's
# `created` (a double) rounds up to the next second while its milliseconds
# stay 999.
TIMES = [1774745999_999_999_999, 1774746000_123_456_789, 1792889999_500_000_000, 1792890000_250_000_000,
         1765700000_001_000_000, 1765700000_999_000_000]

CASES = {
    "every level": [("Dev.SN1", level, f"level {level}", None) for level in (10, 20, 30, 40, 50)],
    "text": [("Dev.SN1", 20, "Grüße – 測試 ✓ \U0001F600", None),
             ("Dev.SN1", 20, "100% done %s %(name)s %%", None),
             ("Dev.SN1", 30, "first line\nsecond line\r\n\tthird", None),
             ("Dev.SN1", 20, "", None),
             ("Dev.SN-ü", 20, "trailing blanks   ", None),
             ("OrvantaService", 20, "service line", None)],
    "web user": [("OrvantaServiceJson", 20, "web line", "client-7"),
                 ("OrvantaServiceJson", 30, "no user", None),
                 ("OrvantaServiceJson", 20, "über", "клиент")],
    "mixed loggers": [("Dev.SN1", 20, "device", None), ("OrvantaServiceJson", 20, "web", "c1"),
                      ("Comm", 40, "comm", None), ("Dev.SN2", 20, "other device", None)],
}


@pytest.mark.parametrize("tz", [CET, "UTC"])
@pytest.mark.parametrize("case", list(CASES))
def test_direct_lines_are_the_bytes_python_writes(tmp_path, case, tz):
    """The records once on the direct way, then again (same times) with a
    stock FileHandler of the same format beside ours on each parent, which
    sends them through Python's logging: our handler's bytes both times and
    the stock handler's are the same."""
    records = [[name, level, text, TIMES[i % len(TIMES)], user, None]
               for i, (name, level, text, user) in enumerate(CASES[case])]
    got, _ = run_script(tmp_path, f"""
        for name in ("Dev", "OrvantaService", "OrvantaServiceJson", "Comm"):
            logging.getLogger(name).setLevel(logging.DEBUG)
        before = _direct_lines()
        _hand_over(ARGS)
        direct = _direct_lines() - before
        fast = written()
        ref = os.path.join(ROOT, "ref.log")
        for name in ("Dev", "OrvantaService", "Comm"):
            h = logging.FileHandler(ref, encoding="utf-8")
            h.setFormatter(logging.Formatter({PLAIN!r}))
            logging.getLogger(name).addHandler(h)
        h = logging.FileHandler(ref, encoding="utf-8")
        h.setFormatter(logging.Formatter({WITH_USER!r}, defaults={{"user": "-"}}))
        logging.getLogger("OrvantaServiceJson").addHandler(h)
        before = _direct_lines()
        _hand_over(ARGS)
        print(json.dumps(dict(direct=direct, again=_direct_lines() - before, fast=fast,
                              python=written()[len(fast):], stock=written(ref))))
        """, records, tz=tz)
    assert got["direct"] == direct_lines(len(records))
    assert got["again"] == 0
    assert got["fast"] == got["python"] == got["stock"]
    assert got["fast"].count("\n") == len(records) + sum(text.count("\n") for _, _, text, _ in CASES[case])


# ---- anything else on the way: Python's logging -------------------------------------------------

T1, T2 = 1765700000_123_456_789, 1765700001_500_000_000  # 09:13:20,123 and 09:13:21,500 in CET
TWO = [["Dev.SN1", 20, "steer one", T1, None, None], ["Dev.SN1", 30, "steer two", T2, None, None]]


def lines(*pairs, stamps=("2025-12-14 09:13:20,123", "2025-12-14 09:13:21,500")):
    """The lines of TWO's records as (level name, message) pairs in their
    order, with the default layout; an empty message stands for a record
    that is not written."""
    return "".join(f"{stamps[i]} - Dev.SN1 [{level}] {text}\n" for i, (level, text) in enumerate(pairs) if text)


BOTH = lines(("INFO", "steer one"), ("WARNING", "steer two"))

# (set-up, records, lines written directly, the file, what the script's own
# handler or filter saw)
NOT_PLAIN = {
    "a handler on the root": ("logging.getLogger().addHandler(seen)", TWO, 0, BOTH, ["steer one", "steer two"]),
    "a filter on the record's logger": (
        "logging.getLogger('Dev.SN1').addFilter(lambda r: seen.messages.append(r.getMessage()) or True)",
        TWO, 0, BOTH, ["steer one", "steer two"]),
    "a filter on a parent": ("logging.getLogger('Dev').addFilter(lambda r: True)", TWO, 0, BOTH, []),
    "a filter on our handler": ("ours('Dev').addFilter(lambda r: r.levelno >= logging.WARNING)", TWO, 0,
                                lines(("INFO", ""), ("WARNING", "steer two")), []),
    "another formatter": ("ours('Dev').setFormatter(logging.Formatter('%(levelname)s|%(message)s'))", TWO, 0,
                          "INFO|steer one\nWARNING|steer two\n", []),
    "the formatters' converter": ("logging.Formatter.converter = time.gmtime", TWO, 0,
                                  lines(("INFO", "steer one"), ("WARNING", "steer two"),
                                        stamps=("2025-12-14 08:13:20,123", "2025-12-14 08:13:21,500")), []),
    "a style's format": ("ours('Dev').formatter._style._fmt = '%(levelname)s|%(message)s'", TWO, 0,
                         "INFO|steer one\nWARNING|steer two\n", []),
    "a method on the style": ("s = ours('Dev').formatter._style\ns.format = lambda r, _f=s.format: _f(r).upper()",
                              TWO, 0, BOTH.upper(), []),
    "a date format": ("ours('Dev').formatter.datefmt = '%H:%M:%S'", TWO, 0,
                      lines(("INFO", "steer one"), ("WARNING", "steer two"), stamps=("09:13:20", "09:13:21")), []),
    "the milliseconds' format": ("logging.Formatter.default_msec_format = '%s.%03d'", TWO, 0,
                                 lines(("INFO", "steer one"), ("WARNING", "steer two"),
                                       stamps=("2025-12-14 09:13:20.123", "2025-12-14 09:13:21.500")), []),
    "a level name": ("logging.addLevelName(logging.INFO, 'NOTE')", TWO, 0,
                     lines(("NOTE", "steer one"), ("WARNING", "steer two")), []),
    "another terminator": ("ours('Dev').terminator = '\\r\\n'", TWO, 0, BOTH.replace("\n", "\r\n"), []),
    "logging.disable": ("logging.disable(logging.INFO)", TWO, 0, lines(("INFO", ""), ("WARNING", "steer two")), []),
    "a parent's level": ("logging.getLogger('Dev').setLevel(logging.WARNING)", TWO, 0,
                         lines(("INFO", ""), ("WARNING", "steer two")), []),
    "a disabled logger": ("logging.getLogger('Dev.SN1').disabled = True", TWO, 0, None, []),
    "a record factory": ("old = logging.getLogRecordFactory()\n"
                         "logging.setLogRecordFactory(lambda *a, **k: seen.messages.append(a[4]) or old(*a, **k))",
                         TWO, 0, BOTH, ["steer one", "steer two"]),
    "exception information": ("", [TWO[0], ["Dev.SN1", 30, "steer two", T2, None, "bad value"]], 0,
                              BOTH + "ValueError: bad value\n", []),
    # Written by the plain way, the stray byte as the escape of its surrogate.
    "an undecodable message": ("", [TWO[0], ["Dev.SN1", 30, {"hex": b"steer \xff two".hex()}, T2, None, None]], 0,
                               lines(("INFO", "steer one"), ("WARNING", "steer \\udcff two")), []),
    "no handler left": ("logging.getLogger('Dev').removeHandler(ours('Dev'))", TWO, 0, None, []),
    # Still the direct way: our handler's level, and a root handler that the
    # records do not reach.
    "our handler's level": ("ours('Dev').setLevel(logging.WARNING)", TWO, 1,
                            lines(("INFO", ""), ("WARNING", "steer two")), []),
    "a root handler past a logger that does not propagate": (
        "logging.getLogger().addHandler(seen)\nlogging.getLogger('Dev').propagate = False", TWO, 2, BOTH, []),
}


FIRST = ["Dev.SN1", 40, "before the change", T1, None, None]


@pytest.mark.parametrize("first", [False, True], ids=["set up before", "changed after a first hand-over"])
@pytest.mark.parametrize("case", list(NOT_PLAIN))
def test_what_is_on_the_way_decides_who_writes(tmp_path, case, first):
    """The route is decided when the records are first handed over, and
    again once the configuration changed: a change made after records took
    the direct way decides the next hand-over's route as if it were made
    before any."""
    setup, records, direct, file, saw = NOT_PLAIN[case]
    got, err = run_script(tmp_path, """
        if ARGS["first"]:
            _hand_over([ARGS["first"]])
        exec(ARGS["setup"])
        # A message given as {"hex": ...} reaches the core as those bytes.
        records = [[n, lv, bytes.fromhex(t["hex"]) if isinstance(t, dict) else t, ns, u, f]
                   for n, lv, t, ns, u, f in ARGS["records"]]
        before = _direct_lines()
        _hand_over(records)
        print(json.dumps(dict(direct=_direct_lines() - before, file=written(), seen=seen.messages)))
        """, {"setup": setup, "records": records, "first": FIRST if first else None})
    assert got["direct"] == direct_lines(direct)
    assert got["seen"] == saw
    if first:
        file = "2025-12-14 09:13:20,123 - Dev.SN1 [ERROR] before the change\n" + (file or "")
    assert got["file"] == file
    if case == "no handler left":
        assert "steer two" in err  # logging's last resort


# Code of the script's set in logging's classes before a later set-up, which
# reads them again: the next hand-over still goes through logging. In a zone
# on UTC in winter, the formatter's own check (a winter time) cannot tell
# the converters apart; the record is from the summer.
SUMMER = "2026-07-01 11:00:00,250 - Dev.SN1 [INFO] steer one\n"
LATER_SET_UP = {
    "the formatters' converter": ("logging.Formatter.converter = time.gmtime", SUMMER.replace(" 11:", " 10:"), []),
    "Logger.callHandlers": ("_c = logging.Logger.callHandlers\n"
                            "logging.Logger.callHandlers = lambda self, r: _c(self, r) or seen.messages.append(r.msg)",
                            SUMMER, ["steer one"]),
    "our handler class's emit": ("H = type(ours('Dev'))\n_e = H.emit\n"
                                 "H.emit = lambda self, r: _e(self, r) or seen.messages.append(r.msg)",
                                 SUMMER, ["steer one"]),
}


@pytest.mark.parametrize("case", list(LATER_SET_UP))
def test_an_override_made_before_a_later_set_up_is_honoured(tmp_path, case):
    setup, file, saw = LATER_SET_UP[case]
    got, _ = run_script(tmp_path, """
        exec(ARGS["setup"])
        VYXLogging().applyLogger()
        before = _direct_lines()
        _hand_over([["Dev.SN1", 20, "steer one", 1782900000_250_000_000, None, None]])
        print(json.dumps(dict(direct=_direct_lines() - before, file=written(), seen=seen.messages)))
        """, {"setup": setup}, tz="GMT0BST,M3.5.0/1,M10.5.0")
    assert got == {"direct": 0, "file": file, "seen": saw}


# ---- order, threads, the handler's life -------------------------------------------------------


def test_python_records_and_core_records_keep_their_order(tmp_path):
    """Records Python code makes go through the handler's emit into the same
    file as the core's lines: the file shows them as they were made."""
    got, _ = run_script(tmp_path, """
        py = logging.getLogger("Dev.SN1")
        before = _direct_lines()
        py.info("p1")
        _log_without_gil([["Dev.SN1", 20, "c1", 0, None, None], ["Dev.SN1", 30, "c2", 0, None, None]])
        py.warning("p2")
        _log_without_gil([["OrvantaServiceJson", 20, "c3", 0, "u9", None]])
        logging.LoggerAdapter(logging.getLogger("OrvantaServiceJson"), {"user": "u8"}).info("p3")
        print(json.dumps(dict(direct=_direct_lines() - before, file=written())))
        """)
    assert got["direct"] == direct_lines(3)
    tails = [line.split(" - ", 1)[1] for line in got["file"].splitlines()]
    assert tails == ["Dev.SN1 [INFO] p1", "Dev.SN1 [INFO] c1", "Dev.SN1 [WARNING] c2", "Dev.SN1 [WARNING] p2",
                     "OrvantaServiceJson [INFO] [u9] c3", "OrvantaServiceJson [INFO] [u8] p3"]


@pytest.mark.timeout(120)
def test_many_threads_lose_and_tear_no_line(tmp_path):
    """Eight threads hand batches over from the core while two log from
    Python: every line whole, each once, each thread's in its order."""
    got, _ = run_script(tmp_path, """
        import re, threading
        CORE, PY, BATCHES, PER, PY_RECORDS = 8, 2, 40, 5, 150

        def core(k):
            for b in range(BATCHES):
                _log_without_gil([[f"Dev.T{k}", 20, f"T{k} {b * PER + i} " + "x" * (k * 37), 0, None, None]
                                  for i in range(PER)])

        def python(k):
            lg = logging.getLogger(f"Dev.P{k}")
            for i in range(PY_RECORDS):
                lg.info("P%d %d %s", k, i, "y" * 50)

        before = _direct_lines()
        threads = [threading.Thread(target=core, args=(k,)) for k in range(CORE)]
        threads += [threading.Thread(target=python, args=(k,)) for k in range(PY)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        shape = re.compile(r"\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - Dev\\.([TP]\\d) \\[INFO\\] "
                           r"([TP]\\d) (\\d+) (x*|y{50})")
        bad, order = [], {}
        for line in written().split("\\n")[:-1]:
            m = shape.fullmatch(line)
            if not m or m.group(1) != m.group(2):
                bad.append(line)
                continue
            order.setdefault(m.group(1), []).append(int(m.group(3)))
        print(json.dumps(dict(direct=_direct_lines() - before, bad=bad, order=order,
                              want={**{f"T{k}": BATCHES * PER for k in range(CORE)},
                                    **{f"P{k}": PY_RECORDS for k in range(PY)}})))
        """)
    assert got["bad"] == []
    assert {k: len(v) for k, v in got["order"].items()} == got["want"]
    assert all(v == list(range(len(v))) for v in got["order"].values())
    assert got["direct"] == direct_lines(sum(n for k, n in got["want"].items() if k.startswith("T")))


def test_the_handler_over_its_life(tmp_path):
    """The file is made at the first line; applying the set-up again leaves
    one handler per logger (one line per record, still direct); a closed
    handler opens its file again at the next line (a file moved away keeps
    what it had)."""
    got, _ = run_script(tmp_path, """
        steps = {}
        rec = lambda text: [["Dev.SN1", 20, text, 1765700000_000_000_000, None, None]]
        steps["before any record"] = written()
        before = _direct_lines()
        _hand_over(rec("one"))
        steps["first"] = written()
        VYXLogging().applyLogger()
        _hand_over(rec("two"))
        steps["applied again"] = written()
        ours("Dev").close()
        os.rename(LOG, LOG + ".1")
        _hand_over(rec("three"))
        steps["after close"] = written()
        steps["moved"] = written(LOG + ".1")
        steps["handlers"] = [len(logging.getLogger(n).handlers) for n in ("Dev", "OrvantaServiceJson")]
        steps["direct"] = _direct_lines() - before
        print(json.dumps(steps))
        """)
    line = "2025-12-14 09:13:20,000 - Dev.SN1 [INFO] {}\n".format
    assert got["before any record"] is None
    assert got["first"] == line("one")
    assert got["applied again"] == line("one") + line("two")
    assert got["moved"] == line("one") + line("two")
    assert got["after close"] == line("three")
    assert got["handlers"] == [1, 1]
    assert got["direct"] == direct_lines(3)


def test_a_replaced_handler_is_let_go(tmp_path):
    """Each set-up replaces our handlers: the replaced ones, their formatters
    and styles are freed once nothing of the script's holds them, whether
    records went the direct way in between or not."""
    got, _ = run_script(tmp_path, """
        import gc, weakref
        rec = [["Dev.SN1", 20, "one", 1765700000_000_000_000, None, None],
               ["OrvantaServiceJson", 20, "web", 1765700000_000_000_000, "c1", None]]
        gone = {}
        for handing_over in (True, False):
            old = [ours(n).formatter for n in ("Dev", "OrvantaServiceJson")]
            refs = [weakref.ref(o) for o in old] + [weakref.ref(o._style) for o in old]
            del old
            for _ in range(3):
                if handing_over:
                    _hand_over(rec)
                VYXLogging().applyLogger()
            _hand_over(rec)
            gc.collect()
            gone[str(handing_over)] = [r() is None for r in refs]
        print(json.dumps(gone))
        """)
    assert got == {"True": [True] * 4, "False": [True] * 4}


def test_a_log_file_that_cannot_be_opened_is_reported_as_filehandler_does(tmp_path):
    """The folder is gone before the first line: the records go to logging,
    whose handler reports the failure for each, and nothing is written."""
    got, err = run_script(tmp_path, """
        os.rmdir(os.path.dirname(LOG))
        before = _direct_lines()
        _hand_over([["Dev.SN1", 20, "lost", 1765700000_000_000_000, None, None]])
        print(json.dumps(dict(direct=_direct_lines() - before, file=written())))
        """)
    assert got == {"direct": 0, "file": None}
    assert "--- Logging error ---" in err
    assert "FileNotFoundError" in err and "orvanta.log" in err


def test_an_operation_on_an_instrument_writes_its_records_directly(tmp_path):
    """A device operation's record, made while it ran without the
    interpreter lock, reaches the file by the direct way."""
    got, _ = run_script(tmp_path, """
        from sim.lumo import LumoSim, make_lumo
        sim = LumoSim()
        try:
            d = make_lumo(sim, sn="SN-L")
            before = _direct_lines()
            ret = d.queryTCEnable()
            direct = _direct_lines() - before
        finally:
            sim.close()
        print(json.dumps(dict(code=ret.RetCode.name, direct=direct, last=written().splitlines()[-1])))
        """)
    assert got["code"] == "OK"
    assert got["direct"] == direct_lines(1)
    assert got["last"].endswith(" - Dev.SN-L [INFO] [SN-L] Query TC enable: 0")


def test_a_record_the_strict_handler_cannot_encode_is_reported_as_filehandler_reports_it(tmp_path):
    """The package's handler set back to errors="strict" and a FileHandler of
    the script's own with the same formatter and setting, each given a record
    with a lone surrogate and then a plain one: neither call raises, each
    failure is printed as handleError prints it (the exception, the call
    stack from the script's line, the record), and the next record is
    written."""
    got, err = run_script(tmp_path, """
        strict = ours("Dev")
        strict.errors = "strict"
        theirs_path = os.path.join(ROOT, "logs", "theirs.log")
        theirs = logging.FileHandler(theirs_path, encoding="utf-8", errors="strict")
        theirs.setFormatter(strict.formatter)
        script = logging.getLogger("Dev.SN2")
        script.propagate = False
        script.addHandler(theirs)
        raised = {}
        for name, logger in (("ours", logging.getLogger("Dev.SN1")), ("theirs", script)):
            sys.stderr.write(f"=== {name}\\n")
            try:
                logger.warning("lone \\udc80 surrogate")
                logger.warning("the next record")
            except BaseException as e:
                raised[name] = repr(e)
        theirs.close()
        print(json.dumps(dict(raised=raised, ours=written(), theirs=written(theirs_path))))
        """)
    assert got["raised"] == {}
    for name, sn in (("ours", "SN1"), ("theirs", "SN2")):
        assert got[name].endswith(f" - Dev.{sn} [WARNING] the next record\n")
        assert "surrogate" not in got[name]
    reports = dict(part.split("\n", 1) for part in err.split("=== ")[1:])

    def parts(report):
        """The report's head, exception, call stack and record lines."""
        lines = report.splitlines()
        assert lines[:2] == ["--- Logging error ---", "Traceback (most recent call last):"], report
        error = next(line for line in lines if line.startswith("UnicodeEncodeError"))
        return error, lines[lines.index("Call stack:") + 1:-2], lines[-2:]

    (error, stack, record), (their_error, their_stack, their_record) = parts(reports["ours"]), parts(reports["theirs"])
    assert (error, record) == (their_error, their_record)
    assert error.startswith("UnicodeEncodeError: 'utf-8' codec can't encode character '\\udc80'")
    assert record == ["Message: 'lone \\udc80 surrogate'", "Arguments: ()"]
    # FileHandler's stack is walked out of logging to the script's line (and
    # its source, where shown); the package's names the same line first.
    script = re.compile(r'  File "<string>", line \d+, in <module>')
    assert script.fullmatch(their_stack[0]) and their_stack[1:] in ([], ['    logger.warning("lone \\udc80 surrogate")'])
    assert stack[:len(their_stack)] == their_stack
