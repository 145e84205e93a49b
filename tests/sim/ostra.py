"""A simulated Ostra on the LAN: a TcpInstrument that answers the Ostra's
text commands from its own state. Every reply is a text line.

This holds the fast-beam part of the instrument: its identity, the external
control switch ("ExtCtrl_EN") and the beam-pattern store with its bracket.
The beam side (sim.ostra_store) is an area of its own; the rest of the
Ostra adds areas as further methods listed in AREAS (see
`_identity_handlers`, `_fast_beam_handlers`), each returning
{command: handler}; a handler takes the parsed line and returns its answer.

The store, as the instrument keeps it:
    store_enabled      "BEAM_PATTERN_STORE_EN 1" opens it, "... 0" closes it
    staged             {"FBS": [args], "TDBS": [args]}: the beam lines taken since the
                       last erase, each as its tuple of argument texts (marks included)
    applied            the same, as "BEAM_PATTERN_APPLY_BFIC" last applied it to the ICs;
                       a test compares it with the keeper
    erases, applies    how often each came
A beam line or an erase while the store is closed is refused (the
invalid-command byte), as the instrument refuses it.

The converter and the paths (each reply below is the text the
instrument answers, so a test sets a fault as the text itself):
    rf_freq, lo_freq           "GET_RF_FREQ" / "GET_LO_FREQ" answers; "SET_RF_FREQ n" and
                               "SET_LO_FREQ n" store n
    lo_status, sys_status      "GET_LO_STATUS" / "GET_SYS_STATUS" answers ("0", "17", ...)
    ref_source, ref_status     "GET_REF_CONFIG" / "GET_REF_STATUS" answers; "SET_REF_CONFIG n"
                               stores n as the source
    ic_mode                    the IC-mode number "TDD n" stores and "TDD?" answers
    ud_steps                   path selector -> attenuation steps of the last "SET_UDIC_ATT p,s"
    beam_angle                 path selector -> the "GET_BEAM_ANGLE p" answer ("theta,phi")
    beam_enable                path selector -> the enable digit of the last "SET_BEAM_ENABLE p,e"

State tests read or set:
    fw_version, fpga_version   identity texts ("GET_FW_VER", "GET_FPGA_VER")
    ext_ctrl                   (enable digit, mode number) of the last "ExtCtrl_EN";
                               "ExtCtrl_EN?" answers ext_ctrl_answer or the enable digit
    refused                    raw lines (line ending removed) refused with the invalid byte
    reboots                    how many "REBOOT" came
"""

from sim.ostra_store import OstraStoreArea
from sim.tcp_instrument import INVALID, TcpInstrument

OK = "OK"


class OstraSim(OstraStoreArea, TcpInstrument):
    AREAS = ("_identity_handlers", "_fast_beam_handlers", "_converter_handlers", "_path_handlers", "_store_handlers",
             "_beam_handlers")

    def __init__(self, fw_version="1.0.0.2", fpga_version="0.2.4.4", refused=(), **kw):
        self.fw_version = fw_version
        self.fpga_version = fpga_version
        self.ext_ctrl = ("0", "0")
        self.ext_ctrl_answer = None
        self.store_enabled = False
        self.staged = {"FBS": [], "TDBS": []}
        self.applied = {"FBS": [], "TDBS": []}
        self.erases = 0
        self.applies = 0
        self.refused = set(refused)
        self.reboots = 0
        self.rf_freq = "28000000"
        self.lo_freq = "21000000"
        self.lo_status = "0"
        self.sys_status = "0"
        self.ref_source = "0"
        self.ref_status = "0"
        self.ic_mode = "1"
        self.ud_steps = {}
        self.beam_angle = {str(p): "0,0" for p in range(4)}
        self.beam_enable = {}
        table = {}
        for area in self.AREAS:
            table.update(getattr(self, area)())
        super().__init__(table=table, **kw)

    def answer(self, line):
        if line.raw in self.refused:
            return INVALID
        reply = super().answer(line)
        return reply + "\r\n" if isinstance(reply, str) else reply

    # ---- areas ------------------------------------------------------------------

    def _identity_handlers(self):
        return {
            "GET_FW_VER": lambda line: self.fw_version,
            "GET_FPGA_VER": lambda line: self.fpga_version,
            "REBOOT": self._reboot,
        }

    def _fast_beam_handlers(self):
        return {
            "ExtCtrl_EN?": lambda line: self.ext_ctrl_answer if self.ext_ctrl_answer is not None else self.ext_ctrl[0],
            "ExtCtrl_EN": self._ext_ctrl,
            "BEAM_PATTERN_STORE_EN?": lambda line: "1" if self.store_enabled else "0",
            "BEAM_PATTERN_STORE_EN": self._store_enable,
            "BEAM_PATTERN_ERASE": self._erase,
            "BEAM_PATTERN_STORE_FBS_BEAM": self._beam_line("FBS"),
            "BEAM_PATTERN_STORE_TDBS_BEAM": self._beam_line("TDBS"),
            "BEAM_PATTERN_APPLY_BFIC": self._apply,
        }

    # ---- handlers ---------------------------------------------------------------

    def _reboot(self, line):
        self.reboots += 1
        return b"\x00"  # an integer status: 0, taken

    def _ext_ctrl(self, line):
        if len(line.args) != 2:
            return INVALID
        self.ext_ctrl = tuple(line.args)
        return OK

    def _store_enable(self, line):
        if line.args not in (("1",), ("0",)):
            return INVALID
        self.store_enabled = line.args == ("1",)
        return OK

    def _erase(self, line):
        if not self.store_enabled:
            return INVALID
        self.erases += 1
        self.staged = {"FBS": [], "TDBS": []}
        return OK

    def _beam_line(self, kind):
        def take(line):
            if not self.store_enabled:
                return INVALID
            self.staged[kind].append(tuple(line.args))
            return OK

        return take

    def _apply(self, line):
        self.applies += 1
        self.applied = {k: list(v) for k, v in self.staged.items()}
        return OK

    # ---- the converter and the paths --------------------------------------------------

    def _converter_handlers(self):
        return {
            "GET_RF_FREQ": lambda line: self.rf_freq,
            "SET_RF_FREQ": self._setter("rf_freq"),
            "GET_LO_FREQ": lambda line: self.lo_freq,
            "SET_LO_FREQ": self._setter("lo_freq"),
            "GET_LO_STATUS": lambda line: self.lo_status,
            "GET_SYS_STATUS": lambda line: self.sys_status,
            "GET_REF_CONFIG": lambda line: self.ref_source,
            "SET_REF_CONFIG": self._setter("ref_source"),
            "GET_REF_STATUS": lambda line: self.ref_status,
        }

    def _path_handlers(self):
        return {
            "TDD?": lambda line: self.ic_mode,
            "TDD": self._setter("ic_mode"),
            "SET_UDIC_ATT": self._per_path(self.ud_steps),
            "GET_BEAM_ANGLE": self._beam_angle,
            "SET_BEAM_ENABLE": self._per_path(self.beam_enable),
        }

    def _setter(self, name):
        def take(line):
            if len(line.args) != 1:
                return INVALID
            setattr(self, name, line.args[0])
            return OK

        return take

    @staticmethod
    def _per_path(values):
        def take(line):
            if len(line.args) != 2 or line.args[0] not in ("0", "1", "2", "3"):
                return INVALID
            values[line.args[0]] = line.args[1]
            return OK

        return take

    def _beam_angle(self, line):
        if len(line.args) != 1 or line.args[0] not in self.beam_angle:
            return INVALID
        return self.beam_angle[line.args[0]]


if __name__ == "__main__":
    # As a program (bench/ostra.py): address [cpu]; the store checks every line.
    import sys as _sys

    from sim.tcp_instrument import serve_as_program

    serve_as_program(lambda: OstraSim(fw_version="1.0.0.3", checked_store=True, host=_sys.argv[1]),
                     int(_sys.argv[2]) if len(_sys.argv) > 2 else None)
