"""A hosting application's side of web mode: records every hand-over."""

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.VYXUtils import _RspType as RspType


class WebHost:
    """Callable host callback.

    Each call is recorded as (sn, cmd-or-batch, reply kind), keeping the very
    object the host received, and answered with the next queued reply (a
    RetType, an exception to raise, or a function called as the host is,
    whose return is the answer: a host that blocks or signals itself), or
    else by `answer`: here an OK result carrying the call's number.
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
            if callable(reply):
                return reply(sn, cmd, rsp_type)
            return reply
        return self.answer(sn, cmd, rsp_type)

    def answer(self, sn, cmd, rsp_type):
        return RetType(RetCode.OK, None, f"{self.name}#{len(self.calls)}")


class InstrumentHost(WebHost):
    """A host in front of a simulated LAN instrument (a TcpInstrument such as
    sim.lumo.LumoSim): a command, or every line of a batch in order, goes to
    the simulator's `exchange`, so its state and record of lines follow the
    web traffic as they follow the LAN's. The host answers with the last
    line's answer read as a LAN connection reads it for the reply kind; an
    unanswered line raises TimeoutError, as a host that waited in vain would.
    Queued `replies` still come first."""

    def __init__(self, sim, name="host"):
        super().__init__(name)
        self.sim = sim

    def answer(self, sn, cmd, rsp_type):
        reply = None
        for line in cmd if isinstance(cmd, list) else [cmd]:
            reply = self.sim.exchange(line.removesuffix("\r\n"))
        if rsp_type == RspType.RSP_NONE:
            return RetType()
        if reply is None:
            raise TimeoutError(f"{self.name}: no answer to {cmd!r}")
        if rsp_type == RspType.RSP_BOOL:
            return RetType(RetCode.OK, None, reply[0] != 0)
        if rsp_type == RspType.RSP_INT:
            return RetType(RetCode.OK, None, int.from_bytes(reply, "big"))
        return RetType(RetCode.OK, None, reply.decode("utf-8").strip())

    def batches(self):
        """The hand-overs that were batches, each a list of lines."""
        return [cmd for _, cmd, _ in self.calls if isinstance(cmd, list)]
