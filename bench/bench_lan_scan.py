"""Wall time of a LAN scan with several up interfaces against one.

The interfaces listen at the same time, so a scan lasts about one listening
window whatever their number. Goal: 4 interfaces <= 1.2x the time of one.
Broadcasts: run only inside the test network namespace:
    PYTHONPATH=build/dev/pkg ./scripts/in-test-netns.sh python3 bench/bench_lan_scan.py
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

from orvanta.VYXCommService import _LANScanner  # noqa: E402
from orvanta.VYXUtils import ScanMode  # noqa: E402
from tests.conftest import in_test_netns  # noqa: E402
from tests.sim.discovery import DiscoveryResponder, instrument_reply  # noqa: E402
from timing import need_package  # noqa: E402

GOAL = 1.2
EXTRA = [("ovt2", "10.78.0.1"), ("ovt4", "10.79.0.1"), ("ovt6", "10.80.0.1")]


def timed_scan(mode):
    scanner = _LANScanner()
    with DiscoveryResponder([instrument_reply("SN1", "10.77.0.2", 5)]):
        start = time.perf_counter()
        result = scanner.scan(mode)
        elapsed = time.perf_counter() - start
    return elapsed, len(result.RetData)


def main():
    print("timed: " + " ".join(__doc__.split("\n\n")[0].split()))
    need_package()
    if not in_test_netns():
        sys.exit("bench_lan_scan broadcasts: run it through scripts/in-test-netns.sh")
    met = True
    for mode in (ScanMode.SCAN_NORMAL, ScanMode.SCAN_FAST):
        one, found_one = timed_scan(mode)
        for name, address in EXTRA:
            subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"], check=True)
            subprocess.run(["ip", "addr", "add", address + "/24", "dev", name], check=True)
            subprocess.run(["ip", "link", "set", name, "up"], check=True)
            subprocess.run(["ip", "link", "set", name + "p", "up"], check=True)
        try:
            many, found_many = timed_scan(mode)
        finally:
            for name, _ in EXTRA:
                subprocess.run(["ip", "link", "del", name], check=True)
        print(
            f"{mode.name}: 1 interface {one:.3f} s ({found_one} entries), "
            f"{1 + len(EXTRA)} interfaces {many:.3f} s ({found_many} entries), ratio {many / one:.2f}; "
            f"goal <= {GOAL}x: {'met' if many / one <= GOAL else 'NOT met'}"
        )
        met = met and many / one <= GOAL
    print(f"bench_lan_scan goal (a scan over {1 + len(EXTRA)} interfaces <= {GOAL}x of one, both modes): "
          f"{'met' if met else 'NOT met'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
