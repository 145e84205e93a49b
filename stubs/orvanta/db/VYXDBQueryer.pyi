"""
The table database's REST client; its address comes from MONGO_DB_API_URL.
"""



class DBQueryer:
    """A client of one table of the table database (JSON over HTTP POST)."""

    def __init__(self, table_name: object) -> None: ...

    @property
    def _DBQueryer__url(self) -> str: ...

    def queryDB(self, payload: object, queryCmd: str = 'getData') -> object:
        """
        Posts payload as JSON to the table's queryCmd (10 s time-out): the decoded reply, or the failure's text.
        """

    def uploadDB(self, payload: object) -> None:
        """Posts payload as JSON to the table's setData; failures raise."""
