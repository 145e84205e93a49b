"""Runs test bodies on several threads at once and reports what any of them raised."""

import threading
import time


def run_threads(*targets, timeout=120):
    """Starts one thread per (function, *args), waits for all, and fails the
    test if one never finished or raised."""
    errors = []

    def guarded(fn, *args):
        try:
            fn(*args)
        except BaseException as e:  # noqa: BLE001 - reported by the test
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=t) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "a thread never finished"
    assert errors == []


class Ticker:
    """A thread that counts while it gets the interpreter: a call that holds
    the lock while it waits leaves the count still."""

    # The ticker started last and not yet stopped: simulators hold their
    # answers until it has run (see sim.gil.answer_pause).
    running = None

    def __init__(self):
        self.ticks = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        Ticker.running = self

    def wait_for_ticks(self, count, cap):
        """Returns once the ticker has counted `count` more ticks, or after
        `cap` seconds; only a caller that let go of the lock lets it count."""
        target = self.ticks + count
        deadline = time.monotonic() + cap
        while self.ticks < target and time.monotonic() < deadline:
            time.sleep(0.001)

    def _run(self):
        while not self._stop.is_set():
            self.ticks += 1
            time.sleep(0.001)

    def stop(self):
        if Ticker.running is self:
            Ticker.running = None
        self._stop.set()
        self._thread.join()
