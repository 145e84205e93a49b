"""
The package's logging set-up: its named loggers and the log file in the service's log folder.
"""



class VYXLogging:
    """Logging set-up of the package."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """Applies the package's logging configuration (repeatable)."""

def _direct_lines() -> int:
    """
    Lines the core wrote to the package's log file without a Python record (for tests).
    """

def _hand_over(records: object) -> None:
    """
    Hands (logger, level, message, made_ns, user, failure) records over as one operation's (for tests).
    """

def _log_without_gil(records: object) -> None:
    """
    Logs the records' texts from the core with the interpreter let go of, as an operation does (for tests).
    """
