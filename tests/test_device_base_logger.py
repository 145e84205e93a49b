"""The Device base's logger: every line carries the device's serial number."""

import logging

from sim.probe_device import conn, device  # noqa: F401 (fixtures)


def test_logger_prefix(device, caplog):
    caplog.set_level(logging.DEBUG, logger="Dev.SN001")
    device._logger.info("FW: %s", "v1.0")
    device._logger.debug("plain 100%")
    try:
        raise ValueError("boom")
    except ValueError:
        device._logger.exception("failed %s", "op")
    msgs = [r.getMessage() for r in caplog.records]
    assert msgs == ["[SN001] FW: v1.0", "[SN001] plain 100%", "[SN001] failed op"]
    assert caplog.records[-1].exc_info is not None


def test_refusals_are_logged_with_serial(device, caplog):
    device._setTDD("1\n")
    assert any(r.getMessage().startswith("[SN001] ") and r.levelno == logging.ERROR for r in caplog.records)
