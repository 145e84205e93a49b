"""What the benchmarks share: the best wall time of several runs."""

import time


def best_of(fn, rounds=5):
    """Smallest wall time of `rounds` calls of fn(), in seconds."""
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best
