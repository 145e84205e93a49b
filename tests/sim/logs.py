"""Reading captured log records in tests."""

import logging

# Our own type names: they must never reach a user's log.
CPP_NAMES = ("orvanta::", "nanobind::", "std::")

_formatter = logging.Formatter()


def comm_messages(caplog, level=None, logger="Comm", first_line=True):
    """The texts of one logger's records, by default first lines only."""
    texts = [r.getMessage() for r in caplog.records if r.name == logger and (level is None or r.levelno == level)]
    return [t.split("\n")[0] for t in texts] if first_line else texts


def failure_text(record):
    """What a handler prints below a record logged at exception level: the
    traceback and the exception line; empty when the record carries none."""
    if record.exc_info:
        return _formatter.formatException(record.exc_info)
    return record.exc_text or ""


def cpp_names(record):
    """The C++ type names a record shows a user (its message or its failure)."""
    shown = record.getMessage() + "\n" + failure_text(record)
    return [n for n in CPP_NAMES if n in shown]
