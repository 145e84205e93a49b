"""A child process's Lumo on the steering tables through a service, for the
tests that need a process of their own (signals, the interpreter's exit):
`svc, sn = steered_service(root)` with the simulator in this process."""

import os


def steered_service(root, model="PreloadLumo"):
    import lumo_beam_tables as tables
    import orvanta.vyxdev.device as dev
    from orvanta.OrvantaService import OrvantaService
    from orvanta.VYXPublic import RetCode, RFMode
    from sim.lumo import LumoSim

    os.chdir(root)
    files = os.path.join(root, "files")
    os.makedirs(files, exist_ok=True)
    with open(os.path.join(files, "AAKIT_K1.csv"), "w") as f:
        f.write(tables.kit(1))
    with open(os.path.join(files, "SN1_28GHz.csv"), "w") as f:
        f.write(tables.calibration(1))
    lumo = dev.VYXDevType.DEV_LUMO.value
    dev._registerDevClass(lumo, "sim.lumo", model)
    sim = LumoSim()
    svc = OrvantaService(working_root=root)
    ret = svc.initDev("SN1", sim.host, lumo, False)
    assert ret.RetCode is RetCode.OK, ret.RetMsg
    assert svc.selectAAKit("SN1", "K1").RetCode is RetCode.OK
    assert svc.setRFMode("SN1", RFMode.TX).RetCode is RetCode.OK
    svc._sim = sim  # kept alive with the service
    return svc, "SN1"


def exit_beside_steering_daemons(svc, sn, threads, status=3):
    """Starts `threads` daemon threads steering without end, then, once they
    all steer, changes the Dev logger's level back and forth (the core's
    loggers ask Python's logging again, from threads without the interpreter
    lock) and ends the script with `status`."""
    import logging
    import sys
    import threading
    import time

    started = threading.Barrier(threads + 1)

    def steer(k):
        started.wait()
        i = 0
        while True:
            svc.setBeamAngle(sn, -6, 5 + (i + k) % 25, (i * 37) % 360)
            i += 1

    for k in range(threads):
        threading.Thread(target=steer, args=(k,), daemon=True).start()
    started.wait()
    time.sleep(0.05)
    for level in (logging.DEBUG, logging.INFO) * 50:
        logging.getLogger("Dev").setLevel(level)
    sys.exit(status)
