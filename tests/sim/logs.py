"""Reading captured log records in tests."""


def comm_messages(caplog, level=None, logger="Comm", first_line=True):
    """The texts of one logger's records, by default first lines only:
    records logged at exception level carry the failure on the lines below."""
    texts = [r.getMessage() for r in caplog.records if r.name == logger and (level is None or r.levelno == level)]
    return [t.split("\n")[0] for t in texts] if first_line else texts
