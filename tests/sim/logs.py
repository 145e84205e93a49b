"""Reading captured log records in tests."""


def comm_messages(caplog, level=None, logger="Comm"):
    """The texts of one logger's records, first lines only: records logged at
    exception level carry the failure on the lines below."""
    return [
        r.getMessage().split("\n")[0]
        for r in caplog.records
        if r.name == logger and (level is None or r.levelno == level)
    ]
