class VYXLogging:
    """Logging set-up of the package."""

    def __init__(self) -> None: ...

    def applyLogger(self) -> None:
        """Applies the package's logging configuration (repeatable)."""
