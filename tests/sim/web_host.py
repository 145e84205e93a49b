"""A hosting application's side of web mode: records every hand-over."""

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType


class WebHost:
    """Callable host callback.

    Each call is recorded as (sn, cmd-or-batch, reply kind), keeping the very
    object the host received, and answered with the next queued reply (a
    RetType, or an exception to raise), or with an OK result carrying the
    call's number.
    """

    def __init__(self, name="host"):
        self.name = name
        self.calls = []
        self.received = []
        self.replies = []

    def __call__(self, sn, cmd, rsp_type):
        self.received.append(cmd)
        self.calls.append((sn, list(cmd) if isinstance(cmd, list) else cmd, rsp_type))
        if self.replies:
            reply = self.replies.pop(0)
            if isinstance(reply, BaseException):
                raise reply
            return reply
        return RetType(RetCode.OK, None, f"{self.name}#{len(self.calls)}")
