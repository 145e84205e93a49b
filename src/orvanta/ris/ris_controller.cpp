// Construction, the command set, the binary block and the state accessors.
#include "orvanta/ris/ris_controller.hpp"

#include <limits>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/replies.hpp"

namespace orvanta::ris {

namespace {

// One entry of the command table: the key the base looks commands up by, the wire text, and how
// the reply is read. A null `cmd` marks the one command that must go out as bytes.
struct Row {
    const char* key;
    const char* cmd;
    RspType rsp;
};

// The controller's keys, in the order they are registered; the first three
// take over the base's queries.
constexpr Row kCommands[] = {
    {"_querySN", "GET_SN", RspType::RSP_STRING},
    {"_qFWVer", "GET_FW_VER", RspType::RSP_STRING},
    {"_qHWVer", "GET_HW_VER", RspType::RSP_STRING},
    {"_qIPMode", "GET_IP_MODE", RspType::RSP_STRING},
    {"_setIPMode", "SET_IP_MODE", RspType::RSP_STRING},
    {"_qSubnetMsk", "GET_SUBNET_MASK", RspType::RSP_STRING},
    {"_setSubnetMsk", "SET_SUBNET_MASK", RspType::RSP_STRING},
    {"_qGateway", "GET_GATEWAY", RspType::RSP_STRING},
    {"_setGateway", "SET_GATEWAY", RspType::RSP_INT},
    {"_getModuleInfo", "GET_FE_INFO", RspType::RSP_STRING},
    {"_getRISchannel", "GET_RIS_CHANNEL", RspType::RSP_STRING},
    {"_setRISchannel", "SET_RIS_CHANNEL", RspType::RSP_STRING},
    {"_getPatternDirect", "GET_PATTERN", RspType::RSP_STRING},
    {"_setPatternDirect", "SET_PATTERN", RspType::RSP_STRING},
    {"_getPatternIdPtr", "GET_PATTERN_ID_PTR", RspType::RSP_STRING},
    {"_setPatternIdPtr", "SET_PATTERN_ID_PTR", RspType::RSP_STRING},
    {"_getPatternIdData", "GET_PATTERN_ID_DATA", RspType::RSP_STRING},
    {"_setPatternIdData", nullptr, RspType::RSP_LIST},  // bytes, below
    {"_getLoadedId", "GET_LOADED_ID", RspType::RSP_STRING},
    {"_loadPatternId", "LOAD_PATTERN_ID", RspType::RSP_STRING},
    {"_eraseAllPattern", "ERASE_PATTERN_ROM", RspType::RSP_STRING},
    {"_getExtSpi", "GET_EXT_SPI", RspType::RSP_STRING},
    {"_setExtSpi", "SET_EXT_SPI", RspType::RSP_STRING},
    {"_setFindMe", "SET_MODULE_FIND_ME", RspType::RSP_STRING},
};

}  // namespace

// The connection and identity go to Device unchanged. The controller is then marked as supporting
// DFU, whatever `devtype` says.
RISController::RISController(std::string sn, std::string address, std::int64_t devtype,
                             std::shared_ptr<comm::DevConnection> connection)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection)) {
    setDfuSupport(true);
}

RISController::RISController(RestoreTag t) : Device(t) {}

// The base's list is filled first, so a row here whose key the base also registers replaces that
// entry. Every row is set, in table order.
void RISController::initDevCmd() {
    Device::initDevCmd();
    for (const Row& r : kCommands) {
        // A null command text becomes a bytes value of "SET_PATTERN_ID_DATA", so that command is
        // sent as binary, as sendCMDBytes sends its blocks.
        Value cmd = r.cmd ? Value(r.cmd) : Value::bytes("SET_PATTERN_ID_DATA");
        cmdList().set(r.key, {std::move(cmd), r.rsp});
    }
}

// A failed FW query only leaves the FW version unset. A failed HW query returns before the module
// information is read, so freqConfig_ and pattern_ keep whatever they held.
void RISController::onConstructed() {
    logger().debug("{} init", "risdevice");
    // instanceInit refuses a controller that answered neither version query.
    startIdentityRecord();
    RetType fw = queryFWVer();
    noteIdentityReply(fw);
    if (fw.isOk()) setFwVer(VER(pyfmt::str(fw.data), false));
    RetType hw = queryHWVer();
    noteIdentityReply(hw);
    if (!hw.isOk()) {
        // The object is still made, without modules: a script sees why here.
        logger().error("RIS controller: HW version query failed: {}", hw.msg.value_or(""));
        return;
    }
    hwVer_ = VER(pyfmt::str(hw.data));
    getRISModuleInfo();
    logger().info("RIS controller: HW:{}, FW: {}", hwVer_.str(), fwVer().str());
    // Each module record needs both keys, and a missing one raises KeyError naming it: "freq_hz"
    // is checked first. For example, 28000000000 Hz logs as 28.0 GHz. Each module's cache entry
    // starts as the default pattern for its antenna_size.
    for (const auto& [key, record] : freqConfig_) {
        const Value* freq = record.find(std::string_view("freq_hz"));
        const Value* size = record.find(std::string_view("antenna_size"));
        if (!freq || !size) throw KeyError(freq ? "'antenna_size'" : "'freq_hz'");
        logger().info("\t-[{}] {} GHz", pyfmt::str(key), pyfmt::fixed(freq->asDouble() * 1e-09, 1));
        pattern_.emplace_back(key, CachedPattern{getDefaultPattern(*size)});
    }
}

// Every payload item is checked before anything is sent, so one bad word sends nothing. A bool
// counts as 0 or 1. For example, -1 or 4294967296 raises ValueError, while 4294967295 packs as a
// full word.
RetType RISController::sendCMDBytes(const std::string& header, const Value& payload) {
    if (!payload.isList()) throw TypeError("payload must be a list, not " + payload.typeName());
    // The block goes out as bytes, past the check text commands get: a line
    // break in the header would make a second command.
    if (device::hasControlCharacter(header)) {
        logger().error("Command holds a control character");
        return RetType(RetCode::ERROR_INVALID_PARAMETER, "Command holds a control character");
    }
    std::vector<std::uint32_t> words;
    words.reserve(payload.asList().size());
    for (const Value& v : payload.asList()) {
        if (!v.isInt() && !v.isBool()) throw TypeError("required argument is not an integer");
        const std::int64_t w = v.isBool() ? v.asBool() : v.asInt();
        if (w < 0 || w > std::numeric_limits<std::uint32_t>::max())
            throw ValueError("argument out of range: " + pyfmt::repr(w) + " does not fit 32 unsigned bits");
        words.push_back(static_cast<std::uint32_t>(w));
    }
    return sendCMD(Value::bytes(patternBlock(header, words, cmdEnding())), RspType::RSP_LIST);
}

// A non-map raises before freqConfig_ is touched. A map replaces the whole configuration; it is
// not merged.
void RISController::setFreqConfig(Value v) {
    if (!v.isMap()) throw TypeError("the frequency configuration must be a dict");
    freqConfig_ = std::move(v.asMap());
}

// The new cache is built aside and moved in at the end. Entries keep the given Values (flat is
// false), so matrix() hands them back unchanged.
void RISController::setPatternCache(Value v) {
    if (!v.isMap()) throw TypeError("the pattern cache must be a dict");
    std::vector<std::pair<Value, CachedPattern>> cache;
    cache.reserve(v.asMap().size());
    for (auto& [k, p] : v.asMap()) cache.emplace_back(std::move(k), CachedPattern{std::move(p)});
    pattern_ = std::move(cache);
}

// Flat entries are expanded into nested lists here. Given entries are returned as they were
// stored.
Value RISController::patternCache() const {
    Value::Map out;
    out.reserve(pattern_.size());
    for (const auto& [k, p] : pattern_) out.emplace_back(k, p.matrix());
    return Value::map(std::move(out));
}

// A linear search for a text key equal to `key`; the first match is replaced in place, keeping its
// position. Keys stored as non-text Values never match, so such a module gets a second, text-keyed
// entry.
void RISController::storePattern(const std::string& key, CachedPattern p) {
    for (auto& [k, v] : pattern_)
        if (k.isText() && k.asText() == key) {
            v = std::move(p);
            return;
        }
    pattern_.emplace_back(Value(key), std::move(p));
}

// `bits` must hold at least rows × cols bytes: matrix() reads that many, row by row, with no
// bounds check.
CachedPattern CachedPattern::ofBits(std::vector<std::uint8_t> bits, std::int64_t rows, std::int64_t cols) {
    CachedPattern p;
    p.bits = std::move(bits);
    p.rows = rows;
    p.cols = cols;
    p.flat = true;
    return p;
}

// Rows are read consecutively from the buffer. For example, rows 2, cols 3 and bits 1,0,1,0,0,1
// give [[1,0,1],[0,0,1]].
Value CachedPattern::matrix() const {
    if (!flat) return given;
    Value::List out;
    out.reserve(static_cast<std::size_t>(rows));
    const std::uint8_t* b = bits.data();
    for (std::int64_t r = 0; r < rows; ++r) {
        Value::List row;
        row.reserve(static_cast<std::size_t>(cols));
        for (std::int64_t c = 0; c < cols; ++c) row.emplace_back(std::int64_t{*b++});
        out.emplace_back(std::move(row));
    }
    return Value::list(std::move(out));
}

// Keyed by central frequency in MHz. Each band gives its limits and a 100 MHz step; for example,
// 4700 spans 4200 to 5200.
Value RISController::freqRange() {
    auto band = [](std::int64_t central, std::int64_t min, std::int64_t max) {
        return Value::map({{"central", central}, {"min", min}, {"max", max}, {"step", std::int64_t{100}}});
    };
    return Value::map({{std::int64_t{28000}, band(28000, 26000, 30000)},
                       {std::int64_t{4700}, band(4700, 4200, 5200)},
                       {std::int64_t{3500}, band(3500, 3300, 3600)}});
}

// Returns the first record under the text key, or null. The pointer aims into freqConfig_ and no
// longer holds once setFreqConfig replaces it.
const Value* RISController::moduleConfig(std::string_view key) const {
    for (const auto& [k, v] : freqConfig_)
        if (k.isText() && k.asText() == key) return &v;
    return nullptr;
}

}  // namespace orvanta::ris
