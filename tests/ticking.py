"""A thread that keeps ticking while a call waits: every tick coming in
shows that the waiting call let Python threads run."""

import contextlib
import threading
import time


@contextlib.contextmanager
def ticking(release, count=5):
    """Starts a thread that records `count` ticks 10 ms apart and then sets
    the event `release`; yields the list of tick times and joins the thread
    on exit."""
    ticks = []

    def ticker():
        for _ in range(count):
            ticks.append(time.monotonic())
            time.sleep(0.01)
        release.set()

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        yield ticks
    finally:
        thread.join()
