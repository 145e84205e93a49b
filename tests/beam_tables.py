"""Shared pieces of the beam table store tests: the calibrated ranges of a
four-board device, stores made in a test's files folder, and checks that
record how the store called them."""

import json
import logging
import pathlib

from orvanta.VYXPublic import RetCode
from orvanta.VYXUtils import RetType
from orvanta.vyxdev.VYXTableManager import BeamPatternTableManager

DATA = pathlib.Path(__file__).parent / "data" / "beam"

# Four boards of one IC with four channels.
DR = {"TX": [-10, -5], "RX": [-12, -4]}
COMDR = [[[-6.5, 10.0], [-5.0, 11.0], [-6.0, 10.0], [-5.0, 10.5]],
         [[-7.0, 9.0], [-7.0, 8.0], [-7.0, 7.0], [-7.0, 6.0]]]
ELEDR = [[3.5, 1.0, 3.5, 2.5], [2.0, 2.0, 1.5, 1.5]]

# Two boards of one IC with four channels, for the older layouts.
COMDR_2 = [[[-5, 10], [-5, 9]], [[-5, 6], [-5, 6]]]
ELEDR_2 = [[3, 3], [1, 1]]


class Checks:
    """The device's two checks: they accept unless told to refuse, and the
    beam check hands back its values with phi taken modulo 360."""

    def __init__(self, refuse_board=None, refuse_gain=None):
        self.refuse_board = refuse_board
        self.refuse_gain = refuse_gain
        self.beam_calls = []
        self.ic_calls = []

    def beam(self, mode, gain, theta, phi, polar):
        self.beam_calls.append((mode, gain, theta, phi, polar))
        if gain == self.refuse_gain:
            return RetType(RetCode.ERROR_BF_GAIN, f"Gain {gain} refused")
        return RetType(data=(gain, theta, phi % 360))

    def ic_gain(self, mode, board, gains, common):
        self.ic_calls.append((mode, board, list(gains), common))
        if board == self.refuse_board:
            return RetType(RetCode.ERROR_BF_GAIN, "out of range")
        return RetType(data=gains)

    @property
    def funcs(self):
        return [self.beam, self.ic_gain]


def make_store(sn="SN01", layout=(4, 1, 4), checks=None, freq=28, web=False, num_beam=64,
               ranges=(DR, COMDR, ELEDR)):
    store = BeamPatternTableManager(sn, 7, num_beam, layout, checks.funcs if checks else None, is_web_mode=web)
    store._updateFreq(freq, *ranges)
    return store


def loaded_store(**kw):
    """make_store(**kw) with its table made by a load at 28 GHz with no
    file or kit yet: a store that takes beams."""
    store = make_store(**kw)
    assert store._load(28, "").RetCode.name == "OK"
    return store


def table_path(files, name):
    return files / "BeamTable" / name


def read_json(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8"))


def records(caplog, level=logging.DEBUG):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "BeamTbl" and r.levelno >= level]
