/*
 * Lists serial ports from sysfs and probes each one whose hwid matches a family rule.
 * SerialProbeRow objects collect the rules at load time into one process-wide list. scan() sorts
 * the ports by device path and picks the last matching rule for each port. It opens each such port
 * at 115200 baud and sends the rule's query up to kTries times, handing a recognised entry to
 * found(). A failure on one port is recorded in the result and scanning goes on; a stop ends the
 * scan.
 */
#include "orvanta/comm/serial_scanner.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "orvanta/base/text.hpp"
#include "orvanta/comm/serial_port.hpp"
#include "orvanta/comm/waits.hpp"

namespace orvanta::comm {

namespace fs = std::filesystem;

namespace {

// Allocated on first use and never freed, so static SerialProbeRow objects in other translation
// units add to a list that exists whatever the static initialisation order, and the list is never
// destroyed before late users.
std::vector<SerialProbe>& probes() {
    static auto* p = new std::vector<SerialProbe>();
    return *p;
}

// The first line of a sysfs attribute, with trailing line feeds, carriage returns and spaces
// removed; a missing or empty file gives an empty string, which callers treat as absent.
std::string readAttr(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    if (!in || !std::getline(in, s)) return {};
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Upper-cases the id, so 1a86 becomes 1A86; an id shorter than four characters is padded with
// leading zeros.
std::string upperHex4(const std::string& s) {
    std::string out;
    for (char c : s) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (out.size() < 4) out.insert(0, 4 - out.size(), '0');
    return out;
}

bool isHex4(const std::string& s) {
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// Blanks only (what the entry's port field loses); line ends too for the
// answer as a whole.
std::string trim(const std::string& s, const char* chars) {
    auto b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<PortInfo> listSerialPorts(const std::string& sysRoot) {
    std::vector<PortInfo> ports;
    std::error_code ec;
    // An empty sysRoot falls back to the real root; a missing tty class directory ends the loop at
    // once with an empty list.
    fs::path root = fs::path(sysRoot.empty() ? "/" : sysRoot);
    fs::path classDir = root / "sys" / "class" / "tty";
    // The resolved devices directory is where the ancestor walk below stops.
    fs::path devicesDir = fs::weakly_canonical(root / "sys" / "devices", ec);
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path entry = it->path();
        std::error_code e2;
        if (!fs::exists(entry / "device", e2)) continue;
        fs::path dev = fs::canonical(entry / "device", e2);
        if (e2) continue;
        std::string subsystem = fs::canonical(dev / "subsystem", e2).filename().string();
        if (e2) subsystem.clear();
        // Legacy platform UARTs are dropped by their subsystem name; a device whose subsystem
        // cannot be resolved is kept.
        if (subsystem == "platform") continue;

        // A port not on USB keeps n/a for both description and hwid, so no rule matches it.
        PortInfo info{"/dev/" + entry.filename().string(), "n/a", "n/a"};
        // The USB device that carries the ids is an ancestor of the tty's
        // device (the interface lies between them); stop at the tree's top.
        for (fs::path p = dev; !p.empty() && p != devicesDir && p != p.root_path(); p = p.parent_path()) {
            std::string vid = readAttr(p / "idVendor");
            std::string pid = readAttr(p / "idProduct");
            if (vid.empty() || pid.empty()) continue;
            // The first ancestor that has both ids decides; ids that are not four hex digits end
            // the walk and leave the port n/a.
            if (!isHex4(vid) || !isHex4(pid)) break;
            info.hwid = "USB VID:PID=" + upperHex4(vid) + ":" + upperHex4(pid);
            std::string serial = readAttr(p / "serial");
            if (!serial.empty()) info.hwid += " SER=" + serial;
            // LOCATION is the name of the USB device's sysfs directory.
            info.hwid += " LOCATION=" + p.filename().string();
            std::string product = readAttr(p / "product");
            if (!product.empty()) info.description = product;
            break;
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

SerialProbeRow::SerialProbeRow(SerialProbe probe) { probes().push_back(std::move(probe)); }

ComPortScanner::ComPortScanner() : DevScanner(DevInterface::COMPORT) {}

void ComPortScanner::setPortLister(PortLister lister) { lister_ = std::move(lister); }

bool ComPortScanner::probe(const PortInfo& port, const SerialProbe& rule) {
    SerialPort sp(port.device, kBaudrate, kTimeout, false);
    sp.open();
    // Takes and drops at most one byte, waiting up to kTimeout (0.5 s), before the first query.
    sp.read(1);
    // tries counts writes: each empty, non-UTF-8 or unrecognised answer uses one attempt, so three
    // bad answers return false.
    for (int tries = 0; tries < kTries;) {
        // flush waits for earlier output to go out; it leaves unread input in place.
        sp.flush();
        sp.write(rule.query);
        ++tries;
        std::string line = sp.readLine();
        if (line.empty()) {
            logger_.warning("retry:{}", tries);
            continue;
        }
        if (!text::isValidUtf8(line)) {
            logger_.exception("Exception while decode()", std::runtime_error("'utf-8' codec can't decode the answer"));
            continue;
        }
        // Blanks and line ends go from both ends before the rule reads the answer; the port name
        // loses only blanks.
        std::string text = trim(line, " \t\r\n");
        ProbeVerdict verdict = rule.read(text, trim(port.device, " "));
        if (!verdict.entry) {
            logger_.warning("{}", verdict.message);
            continue;
        }
        logger_.info("{}){}", tries, verdict.message);
        found(std::move(*verdict.entry));
        return true;
    }
    return false;
}

RetType ComPortScanner::scan() {
    logger_.info("Scan ComPort");
    RetType ret;
    recvQueue_.clear();
    std::vector<PortInfo> ports;
    try {
        ports = lister_ ? lister_() : listSerialPorts();
    } catch (const std::exception& e) {
        // A port list that cannot be read is a failure of the scan, not a
        // crash of the caller.
        ret.code = RetCode::ERROR_COMPORT;
        ret.msg = "ComPort exception";
        logger_.exception("ComPort exception", e);
    }
    // Probed in device-path order by plain string comparison, so /dev/ttyUSB10 comes before
    // /dev/ttyUSB2.
    std::stable_sort(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) { return a.device < b.device; });
    bool stopped = false;
    for (const auto& port : ports) {
        logger_.debug("{}: {} [{}]", port.device, port.description, port.hwid);
        const SerialProbe* rule = nullptr;
        // Every rule is checked, and the last one whose id appears in hwid is the one used.
        for (const auto& p : probes())
            if (std::any_of(p.usbIds.begin(), p.usbIds.end(),
                            [&](const std::string& id) { return port.hwid.find(id) != std::string::npos; }))
                rule = &p;
        if (!rule) continue;
        try {
            try {
                probe(port, *rule);
            } catch (const SerialPermissionError& e) {
                ret.code = RetCode::ERROR_COMPORT;
                if (e.errnum == 13)
                    ret.msg = "PermissionError: " + std::string(e.what()) +
                              ", please check whether occupied by other application, or trying to re-plug the device.";
                logger_.exception(ret.msg ? *ret.msg : "None", e);
                pauseOrStop(1.0);
            }
        } catch (const Interrupted&) {
            // The caller asked to stop: no further port is probed, and what
            // was found so far goes back with the failure.
            RetType stop = stoppedResult(logger_, RetCode::ERROR_COMPORT, "ComPort scan");
            ret.code = stop.code;
            ret.msg = std::move(stop.msg);
            stopped = true;
        } catch (const std::exception& e) {
            ret.code = RetCode::ERROR_COMPORT;
            ret.msg = "ComPort exception";
            logger_.exception("ComPort exception", e);
        }
        // The port object closes itself on every path out of probe().
        logger_.debug("Close ComPort");
        if (stopped) break;
    }
    // data is filled from recvQueue_ on every path out of the loop, including after a failure or a
    // stop.
    ret.data = recvQueue_.toValue();
    return ret;
}

}  // namespace orvanta::comm
