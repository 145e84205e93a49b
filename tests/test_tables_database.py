"""The table-database path of the table stores: its error, and the adapter
that queries the table database."""

import pytest

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import VYXTableDBError


@pytest.mark.parametrize(
    "code, msg",
    [
        (RetCode.ERROR_DB_SERVER, "DB server connection error"),
        (RetCode.ERROR_DB_FEEDBACK, "no such table"),
        (RetCode.ERROR_DB_FEEDBACK, ""),
    ],
)
def test_error_carries_its_result(code, msg):
    with pytest.raises(VYXTableDBError) as caught:
        raise VYXTableDBError(code, msg)
    e = caught.value
    assert isinstance(e, Exception)
    assert isinstance(e.ret, RetType)
    assert e.ret.RetCode is code and e.ret.RetMsg == msg and e.ret.RetData is None
    assert str(e) == msg and e.args == (msg,)


def test_error_takes_arguments_by_name_and_needs_both():
    e = VYXTableDBError(msg="m", code=RetCode.ERROR_DB_FEEDBACK)
    assert e.ret.RetCode is RetCode.ERROR_DB_FEEDBACK and str(e) == "m"
    with pytest.raises(TypeError):
        VYXTableDBError(RetCode.ERROR_DB_SERVER)
