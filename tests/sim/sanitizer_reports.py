"""Sanitizer reports as test failures (loaded by tests/conftest.py as a plugin).

Under the sanitizer run (docs/sanitizers.md) every process, pytest's own and
each interpreter or program a test starts, writes its ASan and UBSan reports
to files in one folder, ORVANTA_SAN_REPORTS, instead of to a standard error
that the test reads as data or drops. A test during whose setup, call or
teardown a report file appears or grows fails with the new text; what comes
after the last test (a session fixture's children ending) fails the session.
Without ORVANTA_SAN_REPORTS nothing here runs.
"""

import os
import pathlib

import pytest

FOLDER = os.environ.get("ORVANTA_SAN_REPORTS")
# What each report file held when it was last read: a file grows when a
# process that goes on after a report (UBSan's default) reports again.
_read = {}
_after_last_test = []


def _new_reports():
    """The text each report file gained since it was last read, by file."""
    found = []
    for path in sorted(pathlib.Path(FOLDER).iterdir()):
        with open(path, "rb") as f:
            f.seek(_read.get(path, 0))
            text = f.read()
        if text:
            _read[path] = _read.get(path, 0) + len(text)
            found.append(f"---- {path.name}\n{text.decode(errors='replace')}")
    return found


def pytest_sessionstart(session):
    if FOLDER:
        # Reports from before this session are not its own.
        _new_reports()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    if not FOLDER:
        return
    found = _new_reports()
    if not found:
        return
    report = outcome.get_result()
    text = f"sanitizer reports during {call.when} of {item.nodeid}:\n" + "\n".join(found)
    if report.failed and report.longrepr is not None:
        text = f"{report.longrepr}\n\n{text}"
    report.outcome = "failed"
    report.longrepr = text
    if hasattr(report, "wasxfail"):
        del report.wasxfail


def pytest_sessionfinish(session):
    if FOLDER:
        _after_last_test.extend(_new_reports())
        if _after_last_test:
            session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter):
    if _after_last_test:
        terminalreporter.section("sanitizer reports after the last test", red=True)
        for text in _after_last_test:
            terminalreporter.write_line(text)
