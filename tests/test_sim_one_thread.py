"""A simulator serving every connection in one thread, as the benchmarks run
their simulators as programs: each connection answered in turn, lines
gathered across receives, and a connection that ends leaves the others
served."""

import socket
import threading

import pytest

from sim.tcp_instrument import TcpInstrument


class OneThread(TcpInstrument):
    one_thread = True


@pytest.fixture
def sim():
    s = OneThread(table={"PING": b"\x00", "IDN?": "ID"})
    yield s
    s.close()


def connected(sim):
    c = socket.create_connection((sim.host, sim.port), timeout=5)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return c


def test_one_thread_answers_every_connection_in_turn(sim):
    before = threading.active_count()
    a, b = connected(sim), connected(sim)
    try:
        sim.wait_for_connections(2)
        a.sendall(b"PI")
        b.sendall(b"IDN?\n")
        assert b.recv(16) == b"ID"
        a.sendall(b"NG\n")  # the rest of a line begun before b's
        assert a.recv(16) == b"\x00"
        a.close()
        sim.wait_for_disconnects(1)
        b.sendall(b"PING\nIDN?\n")
        got = b""
        while len(got) < 3:
            got += b.recv(16)
        assert got == b"\x00ID"
        assert sim.lines() == ["IDN?", "PING", "PING", "IDN?"]
        # No thread was started for a connection.
        assert threading.active_count() == before
    finally:
        b.close()
    sim.wait_for_disconnects(2)
    assert sim.connections == 2


def test_connections_dropped_from_another_thread_leave_new_ones_served(sim):
    # drop_clients() closes the sockets the serving thread waits on; the
    # next connections may take their numbers.
    for round_ in range(3):
        c = connected(sim)
        try:
            sim.wait_for_connections(round_ + 1)
            c.sendall(b"IDN?\n")
            assert c.recv(16) == b"ID"
            sim.drop_clients()
            assert c.recv(16) == b""
        finally:
            c.close()
    assert sim.lines() == ["IDN?"] * 3
