"""Web mode: the web connection's queueing and hand-over to the host's
callback, and the web communication service's table of connections."""

import gc
import threading
import time
import weakref

import pytest

from orvanta.VYXCommService import VYXWebCommService, _webConn
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType, _RspType as RspType
from sim.web_host import WebHost


@pytest.fixture
def host():
    return WebHost()


@pytest.fixture
def conn(host):
    return _webConn("SN1", host, "client")


# ---- queueing and hand-over -------------------------------------------------


def test_queued_commands_reach_the_host_once_with_the_applying_command(host, conn):
    for cmd in ("A\r\n", b"\x01\x02", "C\r\n"):
        r = conn.sendCmd(cmd, RspType.RSP_INT, False)
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, 0)
    assert host.calls == []
    assert conn._batch_cmd_list == ["A\r\n", b"\x01\x02", "C\r\n"]

    r = conn.sendCmd("D\r\n", RspType.RSP_STRING)
    assert host.calls == [("SN1", ["A\r\n", b"\x01\x02", "C\r\n", "D\r\n"], RspType.RSP_STRING)]
    assert r.RetData == "host#1"
    assert conn._batch_cmd_list == []

    # The batch was handed over whole; the next applied command goes alone.
    conn.sendCmd("E\r\n")
    assert host.calls[1] == ("SN1", "E\r\n", RspType.RSP_NONE)


@pytest.mark.parametrize("cmd", ["X\r\n", b"\xff\x00", ""])
def test_single_applied_command_arrives_bare(host, conn, cmd):
    conn.sendCmd(cmd, RspType.RSP_BOOL, True)
    assert host.calls == [("SN1", cmd, RspType.RSP_BOOL)]
    assert type(host.received[0]) is type(cmd)


def test_host_gets_a_fresh_list_for_each_batch(host, conn):
    conn.sendCmd("A", apply_sending=False)
    conn.sendCmd("B")
    conn.sendCmd("C", apply_sending=False)
    conn.sendCmd("D")
    first, second = host.received
    assert first is not second
    # What the host kept is not emptied or reused afterwards.
    assert first == ["A", "B"] and second == ["C", "D"]


def test_result_of_the_host_is_returned_as_it_is(host, conn):
    host.replies = [RetType(RetCode.ERROR_COMM_NOT_INIT, "no answer", [1, "x"])]
    conn.sendCmd("A", apply_sending=False)
    r = conn.sendCmd("B", RspType.RSP_LIST)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_COMM_NOT_INIT, "no answer", [1, "x"])


def test_queued_command_stays_until_applied_on_the_same_connection(host):
    a = _webConn("SN1", host, "client")
    b = _webConn("SN1", host, "client")
    a.sendCmd("A", apply_sending=False)
    b.sendCmd("B")
    assert host.calls == [("SN1", "B", RspType.RSP_NONE)]
    assert a._batch_cmd_list == ["A"]


def test_replaced_callback_gets_the_pending_batch(host, conn):
    other = WebHost("other")
    conn.sendCmd("A", apply_sending=False)
    conn.set_web_callback(other)
    assert conn._batch_cmd_list == ["A"]
    conn.sendCmd("B", RspType.RSP_INT)
    assert host.calls == []
    assert other.calls == [("SN1", ["A", "B"], RspType.RSP_INT)]
    assert conn.web_callback is other


def test_any_callable_is_a_callback():
    seen = []

    class Host:
        def relay(self, sn, cmd, rsp):
            seen.append((sn, cmd, rsp))
            return RetType(data="bound")

    c = _webConn("SN9", Host().relay, "id")
    assert c.sendCmd("A").RetData == "bound"
    c.set_web_callback(lambda sn, cmd, rsp: RetType(data=(sn, cmd)))
    assert c.sendCmd("B").RetData == ("SN9", "B")
    assert seen == [("SN9", "A", RspType.RSP_NONE)]


def test_callback_on_another_python_thread(host, conn):
    results = []

    def worker():
        conn.sendCmd("A", apply_sending=False)
        results.append(conn.sendCmd("B").RetData)

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert results == ["host#1"]
    assert host.calls == [("SN1", ["A", "B"], RspType.RSP_NONE)]


def test_two_threads_on_one_connection_are_handed_over_one_at_a_time():
    inside = []
    overlaps = []

    def host(sn, cmd, rsp):
        if inside:
            overlaps.append((inside[0], cmd))
        inside.append(cmd)
        time.sleep(0.002)  # lets the other thread run meanwhile
        inside.remove(cmd)
        return RetType(data=cmd)

    conn = _webConn("SN1", host, "client")
    rounds = 15
    barrier = threading.Barrier(2)
    got = {}

    def worker(name):
        barrier.wait()
        got[name] = [conn.sendCmd(f"{name}-{i}").RetData for i in range(rounds)]

    threads = [threading.Thread(target=worker, args=(name,)) for name in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == {name: [f"{name}-{i}" for i in range(rounds)] for name in ("a", "b")}
    assert overlaps == []


# ---- failures of the host ---------------------------------------------------


class HostFailure(Exception):
    pass


def test_exception_of_the_callback_passes_through_and_keeps_the_batch(host, conn):
    failure = HostFailure("host down")
    host.replies = [failure]
    conn.sendCmd("A", apply_sending=False)
    with pytest.raises(HostFailure) as info:
        conn.sendCmd("B")
    assert info.value is failure
    # Not emptied: the applying command joined the batch before the call.
    assert conn._batch_cmd_list == ["A", "B"]
    conn.sendCmd("C")
    assert host.calls[-1] == ("SN1", ["A", "B", "C"], RspType.RSP_NONE)
    assert conn._batch_cmd_list == []


def test_exception_of_the_callback_on_a_bare_command(host, conn):
    host.replies = [KeyboardInterrupt()]
    with pytest.raises(KeyboardInterrupt):
        conn.sendCmd("A")
    assert conn._batch_cmd_list == []


@pytest.mark.parametrize("callback", [None, 5])
def test_missing_or_uncallable_callback_raises_on_hand_over(callback):
    c = _webConn("SN1", callback, "client")
    assert c.sendCmd("A", apply_sending=False).RetData == 0
    with pytest.raises(TypeError, match="not callable"):
        c.sendCmd("B")
    assert c._batch_cmd_list == ["A", "B"]
    with pytest.raises(TypeError, match="not callable"):
        c.setConnTimeout(3)


@pytest.mark.parametrize("answer", [None, 0, "OK", {"RetCode": 0}])
def test_answer_that_is_no_result_object(answer):
    host = WebHost()
    c = _webConn("SN1", host, "client")
    host.replies = [answer, answer]
    c.sendCmd("A", apply_sending=False)
    with pytest.raises(TypeError, match="web_callback must return RetType"):
        c.sendCmd("B")
    # The host took the batch, so it is not handed over a second time.
    assert c._batch_cmd_list == []
    # The answer to a time-out change is not used: any answer will do.
    c.setConnTimeout(4)
    assert host.calls[-1] == ("SN1", "conn_param:4", RspType.RSP_NONE)


# ---- time-out changes -------------------------------------------------------


@pytest.mark.parametrize(
    "timeout, text",
    [
        (20, "conn_param:20"),
        (0.1, "conn_param:0"),
        (2.9, "conn_param:2"),
        (0, "conn_param:0"),
        (-0.5, "conn_param:0"),
        (-2.9, "conn_param:-2"),
        (1e20, "conn_param:100000000000000000000"),
    ],
)
def test_time_out_change_is_a_command(host, conn, timeout, text):
    assert conn.setConnTimeout(timeout) is None
    assert host.calls == [("SN1", text, RspType.RSP_NONE)]


def test_time_out_change_applies_a_pending_batch_and_drops_the_answer(host, conn):
    host.replies = [RetType(RetCode.ERROR, "refused")]
    conn.sendCmd("A", RspType.RSP_INT, False)
    assert conn.setConnTimeout(timeout=7.5) is None
    assert host.calls == [("SN1", ["A", "conn_param:7"], RspType.RSP_NONE)]
    assert conn._batch_cmd_list == []


@pytest.mark.parametrize("timeout, error", [("5", TypeError), (None, TypeError), (True, TypeError),
                                            ([1], TypeError), (float("nan"), ValueError),
                                            (float("inf"), ValueError)])
def test_time_out_that_is_no_number_is_refused_before_sending(host, conn, timeout, error):
    conn.sendCmd("A", apply_sending=False)
    with pytest.raises(error) as info:
        conn.setConnTimeout(timeout)
    if error is TypeError:
        assert "timeout" in str(info.value)
    assert host.calls == []
    assert conn._batch_cmd_list == ["A"]


def test_time_out_is_required(conn):
    with pytest.raises(TypeError):
        conn.setConnTimeout()


# ---- construction -----------------------------------------------------------


def test_connection_keeps_what_it_was_given(host):
    c = _webConn(web_client_id="", web_callback=host, sn="SN1")
    assert (c.sn, c.web_client_id, c._batch_cmd_list) == ("SN1", "", [])
    assert c.web_callback is host
    assert _webConn("SN1", None, "id").web_callback is None


@pytest.mark.parametrize(
    "sn, client_id, name",
    [(None, "id", "sn"), (12, "id", "sn"), (b"SN1", "id", "sn"),
     ("SN1", None, "web_client_id"), ("SN1", 7, "web_client_id"), ("SN1", b"id", "web_client_id")],
)
def test_connection_refuses_non_text_sn_or_client_id(host, sn, client_id, name):
    with pytest.raises(TypeError, match=f"^{name} must be str"):
        _webConn(sn, host, client_id)


# ---- the web communication service -----------------------------------------


def test_service_hands_out_connections_that_relay_to_its_callback(host):
    s = VYXWebCommService(host, "client")
    c = s.initDeviceConn("SN1")
    assert isinstance(c, _webConn)
    assert (c.sn, c.web_client_id, c.web_callback) == ("SN1", "client", host)
    assert c.sendCmd("A", RspType.RSP_INT, False).RetData == 0
    assert host.calls == []
    c.sendCmd("B", RspType.RSP_STRING)
    c.setConnTimeout(2.9)
    assert host.calls == [("SN1", ["A", "B"], RspType.RSP_STRING), ("SN1", "conn_param:2", RspType.RSP_NONE)]


def test_repeated_init_gives_a_new_connection_and_the_old_one_keeps_working(host):
    s = VYXWebCommService(web_callback=host, web_client_id="client")
    first = s.initDeviceConn("SN1")
    first.sendCmd("A", apply_sending=False)
    second = s.initDeviceConn("SN1")
    assert second is not first
    assert second._batch_cmd_list == []
    first.sendCmd("B")
    assert host.calls == [("SN1", ["A", "B"], RspType.RSP_NONE)]


def test_new_callback_reaches_only_connections_made_afterwards(host):
    other = WebHost("other")
    s = VYXWebCommService(host, "client")
    old = s.initDeviceConn("SN1")
    assert s.set_web_callback(other) is None
    new = s.initDeviceConn("SN1")
    assert (old.web_callback, new.web_callback) == (host, other)
    old.sendCmd("A")
    new.sendCmd("B")
    assert host.calls == [("SN1", "A", RspType.RSP_NONE)]
    assert other.calls == [("SN1", "B", RspType.RSP_NONE)]


def test_service_stores_the_callback_unchecked():
    s = VYXWebCommService(None, "")
    c = s.initDeviceConn("SN1")
    assert c.web_callback is None and c.web_client_id == ""
    with pytest.raises(TypeError):
        c.sendCmd("A")


@pytest.mark.parametrize("client_id", [None, 1, b"client"])
def test_service_refuses_non_text_client_id(host, client_id):
    with pytest.raises(TypeError, match="^web_client_id must be str"):
        VYXWebCommService(host, client_id)


def test_service_arguments_are_required(host):
    with pytest.raises(TypeError):
        VYXWebCommService(host)


@pytest.mark.parametrize("sn", [None, 5, b"SN1"])
def test_init_refuses_non_text_sn_and_keeps_the_table(host, sn):
    s = VYXWebCommService(host, "client")
    kept = s.initDeviceConn("SN1")
    with pytest.raises(TypeError, match="^sn must be str"):
        s.initDeviceConn(sn)
    kept.sendCmd("A")
    assert host.calls == [("SN1", "A", RspType.RSP_NONE)]


def test_connection_outlives_the_service(host):
    s = VYXWebCommService(host, "client")
    c = s.initDeviceConn("SN1")
    del s
    gc.collect()
    assert c.sendCmd("A").RetData == "host#1"


def test_callback_is_let_go_with_the_last_holder():
    host = WebHost()
    ref = weakref.ref(host)
    s = VYXWebCommService(host, "client")
    c = s.initDeviceConn("SN1")
    del host
    gc.collect()
    assert ref() is not None
    del s
    gc.collect()
    assert ref() is not None
    c.set_web_callback(None)
    gc.collect()
    assert ref() is None


def test_connection_travels_in_a_result(host):
    made = VYXWebCommService(host, "client").initDeviceConn("SN1")
    built = _webConn("SN2", host, "client")
    r = RetType(RetCode.OK, None, [made, built])
    assert r.RetData[0] is made and r.RetData[1] is built
    r.RetData[1].sendCmd("A")
    assert host.calls == [("SN2", "A", RspType.RSP_NONE)]
