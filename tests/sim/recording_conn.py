"""A host's own connection (a Python subclass of DevConnection) that keeps
every command it is handed and answers with scripted results, or echoes it."""

from orvanta.VYXCommService import DevConnection
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType


class RecordingConn(DevConnection):
    """Keeps (command, reply kind, delay) of every send; answers from a script
    (a result, an exception it raises, or a function whose result it is).
    Past the script it answers data 0, or, with `echo`, the command itself."""

    def __init__(self, replies=(), echo=False):
        super().__init__()
        self.sent = []
        self.replies = list(replies)
        self.echo = echo

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout=None):
        pass

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        self.sent.append((cmd, rspType, user_delay))
        reply = self.replies.pop(0) if self.replies else RetType(data=cmd if self.echo else 0)
        if isinstance(reply, BaseException):
            raise reply
        if callable(reply):
            return reply()
        return reply

    def closeConnection(self):
        return True

    def __reduce__(self):
        return (RecordingConn, (self.replies, self.echo))

    @property
    def lines(self):
        return [c for c, _, _ in self.sent]
