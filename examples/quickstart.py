"""A first look at orvanta: results, codes and versions.

Every call into orvanta answers with a RetType: a code, a message and a
payload. Instrument examples join this script as the device layers land; they
reach simulated instruments on loopback and never scan the machine's own
network.
"""

import logging

import orvanta
from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import VER, RetType

logging.basicConfig(level=logging.INFO, format="%(asctime)s - %(name)s [%(levelname)s] %(message)s")


def main():
    print("orvanta", orvanta.__version__)

    ok = RetType(data={"freq_khz": 28_000_000, "gain_db": 12.5})
    print("success prints its payload:", ok)
    print("as JSON:", ok.toJson())

    failure = RetType(RetCode.ERROR_GET_SN, "Device not found")
    print("a failure prints its code and message:", failure)
    if failure.RetCode is not RetCode.OK:
        print("  -> handle", failure.RetCode.name)

    fw = VER("v1.2.3.0")
    print(f"firmware {fw} supports the fast path:", fw >= VER("1.2.3"))


if __name__ == "__main__":
    main()
