"""Eight threads on one Ostra, run as a program of its own so that a thread
that never finishes fails its test instead of hanging the run:

    PYTHONPATH=tests python3 -m sim.ostra_thread_mix ROUNDS DEADLINE

The threads mix the device's operations (steering, read-backs, the fast-beam
setters and getters), edits of its table keeper and of the records the keeper
hands out (with values a script takes from NumPy, which the records keep as
the script's own objects), reads of the keeper's tables and whole-table syncs.
Each thread runs ROUNDS rounds. The program prints "done" and ends with 0
when every thread finished without an error, and ends with 1 after printing
the errors otherwise; when the threads have not all finished DEADLINE seconds
after the start, it prints every thread's stack and ends with 1 at once.
"""

import faulthandler
import os
import sys
import threading

import numpy as np

import orvanta.vyxdev.device as dev
from orvanta.VYXPublic import POLARIZATION_TYPE as POL, AzElAngle, RetCode, RFMode, ThetaPhiAngle
from orvanta.vyxdev.DevOstra import Ostra
from sim.ostra import OstraSim
from sim.tcp_instrument import connect

BEAMS = range(0, 512, 37)
GAINS = range(0, 64, 5)


def workers(d):
    keeper = d.beam_pattern_mgr

    def operations(i):
        ret = d.setBeamAngle(POL.POL_1, RFMode.TX, AzElAngle(i % 40 - 20, i % 20 - 10), 12.0)
        assert ret.RetCode is RetCode.OK, str(ret)
        assert d.getBeamAngle(POL.POL_2, RFMode.RX).RetCode is RetCode.OK
        d.getRFFreq()
        d.estimateEIRP(POL.POL_1)

    def fast_beam_setters(i):
        for k, beam in enumerate(BEAMS):
            if (i + k) % 2:
                d.setFastBeamPatternThetaPhi(beam, 27000000 + i % 7, 10 + k % 20, (i * 13) % 360)
            else:
                d.setFastBeamPatternAzEl(beam, 28000000.5, k % 50 - 25, -(k % 20))
        for g in GAINS:
            d.setFastBeamGain(RFMode.TX if g % 2 else RFMode.RX, g, bool(i % 2), i % 5, g % 5)

    def fast_beam_getters(i):
        for beam in BEAMS:
            assert d.getFastBeamPattern(beam).RetCode is RetCode.OK
        for g in GAINS:
            assert d.getFastBeamGain(RFMode.RX, g).RetCode is RetCode.OK

    def keeper_edits(i):
        # NumPy numbers as a script computes them: kept as they are given.
        for k, beam in enumerate(BEAMS):
            keeper.setFBSBeamPattern(beam, freq=np.float64(26500000 + k), theta_phi_deg=ThetaPhiAngle(5, 40))
            record = keeper.getFBSBeamPattern(beam).RetData
            record.freq = np.float64(28500000.25)
            if k % 3 == 0:
                keeper.deserializeFBS(beam, {"config_id": beam, "freq": np.float64(27500000), "az": 1, "el": 2})
        for g in GAINS:
            keeper.setTDBSBeamPattern(RFMode.TX, g, enable=True, com_gain_db=np.float64(2), ele_gain_db=3)
            gain = keeper.getTDBSBeamPattern(RFMode.RX, g).RetData
            gain.com_gain_db = np.float64(1.5)
            gain.ele_gain_db = 4

    def table_reads(i):
        for beam, record in keeper._fbs_beam_table.items():
            if beam in BEAMS:
                record.serialize()
                (record.freq, record.theta_phi_deg, record.az_el_deg)
        for table in keeper._tdbs_beam_table.values():
            for g in GAINS:
                record = table[g]
                (record.enable, record.com_gain_db, record.ele_gain_db, repr(record))

    def syncs(i):
        ret = d.syncFastBeamConfig()
        assert ret.RetCode is RetCode.OK, str(ret)

    def imports(i):
        config = {"phase": {str(b): {"rf_mhz": 28000, "theta": 10, "phi": i % 360} for b in BEAMS[:4]},
                  "tx_gain": {"3": {"enable": 1, "com": 2, "ele": np.float64(1)}}, "rx_gain": {}}
        ret = d.setFastBeamConfig(config)
        assert ret.RetCode is RetCode.OK, str(ret)

    def attributes(i):
        d._slot = 0
        d.external_control_enabled = False
        (d._rf_freq_min, d._rf_freq_max, d._slot)
        d.getFastParallelMode()

    return [operations, fast_beam_setters, fast_beam_getters, keeper_edits, table_reads, syncs, imports, attributes]


def main(rounds, deadline):
    # The watchdog is a thread of the interpreter's own that needs no lock of
    # it: a thread that holds the interpreter lock for ever cannot keep it
    # from printing every stack and ending the program.
    faulthandler.dump_traceback_later(deadline, exit=True)
    sim = OstraSim(fw_version="1.0.0.3", checked_store=True)
    d = Ostra("OS-MIX", sim.host, dev.VYXDevType.DEV_OSTRA.value, connect(sim, timeout=10))
    errors = []

    def run(work):
        try:
            for i in range(rounds):
                work(i)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(f"{work.__name__}: {type(e).__name__}: {e}")

    threads = [threading.Thread(target=run, args=(w,), name=w.__name__, daemon=True) for w in workers(d)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    faulthandler.cancel_dump_traceback_later()
    if errors:
        print("errors:", *errors, sep="\n", flush=True)
        os._exit(1)
    sim.close()
    print("done", flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]), float(sys.argv[2]))
