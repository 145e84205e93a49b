"""Runs test bodies on several threads at once and reports what any of them raised."""

import threading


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
