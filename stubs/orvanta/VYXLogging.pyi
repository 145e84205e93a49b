class VYXLogging:
    """Logging set-up of the package."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """Applies the package's logging configuration (repeatable)."""

def _direct_lines() -> int:
    """
    Lines the core wrote to the package's log file without a Python record (for tests).
    """
