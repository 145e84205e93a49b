"""The converter's status read-out: the firmware transform, the item
selection and its order, and garbled replies that change nothing."""

import pytest

from orvanta.VYXPublic import UD_PLO, UD_REF, VESK_SYS, RetCode, VeskState
from sim.converter_core_fixtures import sim, svc, ud  # noqa: F401 (fixtures)
from sim.tcp_instrument import INVALID

SN = "UDC-1"




@pytest.mark.parametrize(
    "reply, state",
    [
        ("0,0,0", {"SYSTEM": VESK_SYS.NORMAL, "PLO_LOCK": UD_PLO.LOCK, "REF_LOCK": UD_REF.INTERNAL}),
        ("0,0,1", {"SYSTEM": VESK_SYS.NORMAL, "PLO_LOCK": UD_PLO.LOCK, "REF_LOCK": UD_REF.EXTERNAL}),
        # Bit 0x10 set reads as 16 minus the number.
        ("17,17,16", {"SYSTEM": VESK_SYS.ERROR, "PLO_LOCK": UD_PLO.UNLOCK, "REF_LOCK": UD_REF.INTERNAL}),
        # Blanks around a field; fields after the third are not used.
        ("0, 0,1,9", {"SYSTEM": VESK_SYS.NORMAL, "PLO_LOCK": UD_PLO.LOCK, "REF_LOCK": UD_REF.EXTERNAL}),
    ],
)
def test_all_status(ud, sim, reply, state):
    sim.script("GET_ALL_STATUS", reply)
    r = ud.getUDState()
    assert (r.RetCode, r.RetData) == (RetCode.OK, state)
    assert list(r.RetData) == ["SYSTEM", "PLO_LOCK", "REF_LOCK"]
    assert sim.new_lines() == ["GET_ALL_STATUS"]
    assert ud._ref["source"] is state["REF_LOCK"]


def test_integers_on_request_while_the_source_stays_a_member(ud, sim):
    sim.script("GET_ALL_STATUS", "0,0,1")
    r = ud.getUDState(returnIntState=1)
    assert r.RetData == {"SYSTEM": 0, "PLO_LOCK": 0, "REF_LOCK": 1}
    assert all(type(v) is int for v in r.RetData.values())
    assert ud._ref["source"] is UD_REF.EXTERNAL


@pytest.mark.parametrize(
    "item, lines, keys",
    [
        (VeskState.PLO_LOCK | VeskState.REF_LOCK, ["GET_LO_STATUS", "GET_REF_STATUS"], ["PLO_LOCK", "REF_LOCK"]),
        (VeskState.REF_LOCK | VeskState.SYSTEM, ["GET_SYS_STATUS", "GET_REF_STATUS"], ["SYSTEM", "REF_LOCK"]),
        (VeskState.SYSTEM, ["GET_SYS_STATUS"], ["SYSTEM"]),
        (6, ["GET_LO_STATUS", "GET_REF_STATUS"], ["PLO_LOCK", "REF_LOCK"]),
        (VeskState.ALL.value, ["GET_ALL_STATUS"], ["SYSTEM", "PLO_LOCK", "REF_LOCK"]),
        (0, [], []),
    ],
)
def test_selections_through_the_service(svc, sim, item, lines, keys):
    r = svc.getUDState(SN, item)
    assert r.RetCode is RetCode.OK
    assert list(r.RetData) == keys
    assert sim.new_lines() == lines


def test_a_failed_query_stops_the_selection(svc, sim):
    sim.script("GET_SYS_STATUS", INVALID)
    r = svc.getUDState(SN, VeskState.SYSTEM | VeskState.PLO_LOCK)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert sim.new_lines() == ["GET_SYS_STATUS"]


@pytest.mark.parametrize(
    "item, command, reply",
    [
        (VeskState.ALL, "GET_ALL_STATUS", "0,0"),
        (VeskState.ALL, "GET_ALL_STATUS", "0"),
        (VeskState.ALL, "GET_ALL_STATUS", "0,,1"),
        (VeskState.ALL, "GET_ALL_STATUS", "0,0,2"),  # names no UD_REF member
        (VeskState.ALL, "GET_ALL_STATUS", "x,y,z"),
        (VeskState.REF_LOCK, "GET_REF_STATUS", "0,1"),
        (VeskState.REF_LOCK, "GET_REF_STATUS", "3"),
        (VeskState.PLO_LOCK | VeskState.REF_LOCK, "GET_REF_STATUS", "\x01"),
    ],
)
def test_garbled_replies_leave_the_recorded_source(ud, sim, item, command, reply):
    sim.script("GET_ALL_STATUS", "0,0,1")
    assert ud.getUDState().RetCode is RetCode.OK
    sim.script(command, reply)
    with pytest.raises((ValueError, TypeError, IndexError)):
        ud.getUDState(item)
    assert ud._ref["source"] is UD_REF.EXTERNAL


@pytest.mark.parametrize("item", [8, -1, "ALL", None, 2.5])
def test_a_bad_selection_sends_nothing(svc, sim, item):
    r = svc.getUDState(SN, item)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Exception from calling: getUDState")
    assert sim.new_lines() == []


@pytest.mark.parametrize("state, value", [("5", 5), (" 2 ", 2), ("1,18", [1, -2]), (7, 7), (23, -7), ("16,31,48", [0, -15, -32])])
def test_convert_state(ud, state, value):
    assert ud._convertUDState(state) == value


@pytest.mark.parametrize("state", ["", "1,", "a", None, 1.5])
def test_convert_state_refuses(ud, state):
    with pytest.raises((ValueError, TypeError)):
        ud._convertUDState(state)


@pytest.mark.parametrize("value, out", [(15, 15), (16, 0), (17, -1), (18, -2), (31, -15), (48, -32), (0, 0)])
def test_transform(ud, value, out):
    assert ud._transformFWState(value) == out


def test_transform_of_a_list_is_a_new_list(ud):
    values = [0, 17, 1]
    assert ud._transformFWState(values) == [0, -1, 1]
    assert values == [0, 17, 1]
