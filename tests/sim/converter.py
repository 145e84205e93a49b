"""A simulated up/down converter of the core's text command set.

It keeps the state a converter reports: firmware and hardware versions, the
LO capability and available range (Hz), the LO now set, the system and LO
lock statuses, the reference configuration number and the reference source
it reports as locked. Commands change that state as a converter does
("SET_LO_FREQ" sets the LO, "SET_REF_CONFIG" the configuration and, after
`ref_lock_delay` status reads, the reported source).

Replies can be scripted per command with `script(command, *replies)`: each
reply (text without the line ending, bytes, a list of byte pieces, or None
for silence) is used once, before the state answers again. The faults of
TcpInstrument (`inject`) apply as well. Replies of RSP_INT commands are
binary (one byte), as the firmware sends them.

Every command the family knows has a handler method, named in COMMANDS;
a model's simulator adds its own commands to the table.
"""

from orvanta.VYXPublic import RetCode, UD_REF

from sim.tcp_instrument import TcpInstrument

END = "\r\n"


class ConverterSim(TcpInstrument):
    COMMANDS = {
        "GET_FW_VER": "fw_version",
        "GET_HW_VER": "hw_version",
        "GET_SN": "serial",
        "GET_DEVICE_TYPE": "device_type",
        "GET_LO_CAPABILITY": "lo_capability",
        "GET_LO_RANGE": "lo_range",
        "SET_LO_FREQ": "set_lo",
        "SET_LO_FREQ_NOSAVE": "set_lo",
        "GET_LO_FREQ": "lo_freq",
        "GET_ALL_STATUS": "all_status",
        "GET_SYS_STATUS": "sys_status",
        "GET_LO_STATUS": "lo_status",
        "GET_REF_STATUS": "ref_status",
        "GET_REF_CONFIG": "ref_config_read",
        "SET_REF_CONFIG": "ref_config_write",
    }

    def __init__(self, **kw):
        self.fw = "v1.2.3"
        self.hw = "1.0"
        self.sn = "UDC-1"
        self.type_number = 28
        self.capability = (18000000000, 44000000000)
        self.available = (20000000000, 40000000000)
        self.lo_hz = 0
        self.system = 0
        self.plo = 0
        self.ref_config = 0
        # The source the unit reports as locked, and how many status reads
        # after a configuration write it keeps reporting the old one.
        self.locked_source = UD_REF.INTERNAL.value
        self.ref_lock_delay = 0
        self._lock_countdown = 0
        # The firmware status of an LO setting (the reply's last field).
        self.set_lo_status = RetCode.OK.value
        self._scripts = {}
        table = {command: self._dispatch(method) for command, method in self.COMMANDS.items()}
        super().__init__(table=table, **kw)

    # ---- what tests use ---------------------------------------------------

    def script(self, command, *replies):
        """Queues replies for `command`, each used once, in order."""
        self._scripts.setdefault(command, []).extend(replies)

    def new_lines(self):
        """The lines received since the last call."""
        lines = self.lines()
        seen, self._seen = getattr(self, "_seen", 0), len(lines)
        return lines[seen:]

    # ---- answering ----------------------------------------------------------

    def _dispatch(self, method):
        def reply(line):
            queued = self._scripts.get(line.command)
            if queued:
                r = queued.pop(0)
                return r + END if isinstance(r, str) else r
            r = getattr(self, method)(line)
            return r + END if isinstance(r, str) else r

        return reply

    def fw_version(self, line):
        return self.fw

    def hw_version(self, line):
        return self.hw

    def serial(self, line):
        return self.sn

    def device_type(self, line):
        return bytes([self.type_number])

    def lo_capability(self, line):
        return "%d,%d" % self.capability

    def lo_range(self, line):
        return "%d,%d" % self.available

    def set_lo(self, line):
        self.lo_hz = int(line.args[0])
        return "%d,%d" % (self.lo_hz, self.set_lo_status)

    def lo_freq(self, line):
        return str(self.lo_hz)

    def _reported_source(self):
        if self._lock_countdown > 0:
            self._lock_countdown -= 1
            return self.locked_source
        self.locked_source = UD_REF.EXTERNAL.value if self.ref_config >= 3 else UD_REF.INTERNAL.value
        return self.locked_source

    def all_status(self, line):
        return "%d,%d,%d" % (self.system, self.plo, self._reported_source())

    def sys_status(self, line):
        return str(self.system)

    def lo_status(self, line):
        return str(self.plo)

    def ref_status(self, line):
        return str(self._reported_source())

    def ref_config_read(self, line):
        return str(self.ref_config)

    def ref_config_write(self, line):
        self.ref_config = int(line.args[0])
        self._lock_countdown = self.ref_lock_delay
        return bytes([RetCode.OK.value])



class JornSim(ConverterSim):
    """A Jorn board: the core's command set, its two serial numbers, the LO
    configuration and the static address."""

    COMMANDS = dict(
        ConverterSim.COMMANDS,
        **{
            "GET_HOLLIN_SN": "board_serial",
            "GET_MODULE_SN": "module_serial",
            "GET_LO_CONFIG": "lo_config_read",
            "SET_LO_CONFIG": "lo_config_write",
            "GET_STATIC_IP": "static_ip",
        },
    )

    def __init__(self, **kw):
        self.board_sn = "JORN-B1"
        self.module_sn = "VESK-M7"
        self.lo_config = 0
        self.ip = "192.168.1.50"
        super().__init__(**kw)

    def board_serial(self, line):
        return self.board_sn

    def module_serial(self, line):
        return self.module_sn

    def lo_config_read(self, line):
        return str(self.lo_config)

    def lo_config_write(self, line):
        self.lo_config = int(line.args[0])
        return "OK"

    def static_ip(self, line):
        return self.ip



class HollinSim(ConverterSim):
    """A Hollin box: its own text command set (lines end in "\n"), the LO in
    kHz, the static address and the state word: nine digits, then the result
    code. The LO lock digit reads 0 for the first `unlocked_reads` state reads."""

    COMMANDS = {
        "QUERYFWV?": "fw_version",
        "QUERYHWV?": "hw_version",
        "QUERYSN?": "serial",
        "QUERYMAC?": "mac",
        "GET_STATIC_IP": "static_ip",
        "RESET_STATIC_IP": "reset_ip",
        "RESET_STATIC_IP_REBOOT": "reset_ip",
        "REBOOT": "reboot",
        "FREQ": "set_lo_khz",
        "FREQ:NOSAVE": "set_lo_khz",
        "UDFREQ": "set_lo_old",
        "QUERYFREQ?": "lo_khz_read",
        "UDGETSTATE": "state_read",
        "UDSETSTATE": "state_write",
    }

    def __init__(self, **kw):
        self.digits = [1, 0, 0, 0, 0, 0, 0, 0, 0]
        self.code = RetCode.OK.value
        self.unlocked_reads = 0
        self.lo_khz = 0
        self.ip = "192.168.1.60"
        super().__init__(**kw)
        self.fw = "v3.0.2.2"

    def mac(self, line):
        return "00:11:22:33:44:55"

    def static_ip(self, line):
        return self.ip

    def reset_ip(self, line):
        return "OK"

    def reboot(self, line):
        return bytes([RetCode.OK.value])

    def set_lo_khz(self, line):
        self.lo_khz = int(line.args[0])
        return "%d,%d" % (self.lo_khz, self.set_lo_status)

    def set_lo_old(self, line):
        self.lo_khz = int(line.args[0].split()[0])
        return "%d,%d" % (self.lo_khz, self.set_lo_status)

    def lo_khz_read(self, line):
        return str(self.lo_khz)

    def state_word(self):
        digits = list(self.digits)
        if self.unlocked_reads > 0:
            self.unlocked_reads -= 1
            digits[0] = 0
        return "".join(str(d) for d in digits) + str(self.code)

    def state_read(self, line):
        return self.state_word()

    def state_write(self, line):
        self.digits = [int(c) for c in line.args[0]]
        return self.state_word()


def bring_up(sim, sn="UDC-1", dev_type=None):
    """A service with the simulated converter initialised by serial number:
    (service, result of initDev). The type defaults to the core converter's."""
    from orvanta.OrvantaService import OrvantaService
    from orvanta.vyxdev.device import VYXDevType

    svc = OrvantaService()
    ret = svc.initDev(sn, sim.host, VYXDevType.DEV_CONVERTER.value if dev_type is None else dev_type)
    return svc, ret



def brought_up(sim, cls=None, sn="UDC-1", dev_type=None):
    """A converter object (of `cls`, the core class by default) built directly
    on a connection to the simulator and brought up, for tests that look at
    its state; the simulator's
    new_lines() start after the bring-up."""
    from orvanta.vyxdev.device import VYXDevType
    from orvanta.vyxdev.DevUpDown import UDConverter
    from sim.tcp_instrument import connect

    cls = cls or UDConverter
    d = cls(sn, sim.host, VYXDevType.DEV_CONVERTER.value if dev_type is None else dev_type, connect(sim))
    if cls is UDConverter:  # a model's constructor runs the bring-up itself
        d._initDevStruct()
    sim.new_lines()
    return d
