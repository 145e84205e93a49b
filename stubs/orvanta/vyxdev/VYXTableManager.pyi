import orvanta.VYXPublic


class VYXTableDBError(Exception):
    """A table-database request failed; `ret` holds the result to return."""

    def __init__(self, code: orvanta.VYXPublic.RetCode, msg: object) -> None: ...
