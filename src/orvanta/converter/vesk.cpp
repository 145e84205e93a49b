/*
 * Drives the Vesk module through binary frames, each a two-byte little-endian command code
 * followed by payload bytes. initDevCmd replaces the command list with a fixed table of queries,
 * and each query frame asks for its reply length through that many zero bytes. The query methods
 * call these keys through callKey and decode the byte-list replies into version text, serial
 * number, device type, frequency bounds and the current frequency. storeBounds copies the fetched
 * bounds into the range or limit maps. sendUDFreqCmd checks the requested frequencies against the
 * range map and then sends the frequency as four little-endian bytes under kSetLO.
 */
#include "orvanta/converter/vesk.hpp"

#include <algorithm>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"

namespace orvanta {

// Registers IntRefType and ExtRefType under their host-side names and module path, with the
// members listed by the header's macros.
ORVANTA_ENUM_TABLE_AS(IntRefType, "_IntRef_Type", "orvanta.vyxdev.DevVesk", EnumKind::Plain, ORVANTA_INTREF_TYPE_MEMBERS)
ORVANTA_ENUM_TABLE_AS(ExtRefType, "_ExtRef_Type", "orvanta.vyxdev.DevVesk", EnumKind::Plain, ORVANTA_EXTREF_TYPE_MEMBERS)

}  // namespace orvanta

namespace orvanta::converter {

namespace {

// Set commands carry a real payload, so they are not in the query table and go through
// sendCMDBytes instead.
constexpr std::int64_t kSetLO = 0x0100;
constexpr std::int64_t kSetRef = 0x0200;

struct Query {
    const char* key;
    std::int64_t code;
    std::size_t size;  // reply bytes, asked for by as many zero bytes
};
// _reboot has size 0, so its frame is only its two code bytes.
constexpr Query kTable[] = {
    {"_reboot", 0x0050, 0},        {"_queryDevType", 0x1000, 1}, {"_qSN", 0x1001, 16},
    {"_qHWVer", 0x1010, 2},        {"_qFWVer", 0x1020, 4},       {"_getLOCapability", 0x1030, 8},
    {"_getLORange", 0x1031, 8},    {"_getAllStatus", 0x1040, 4}, {"_getSysStatus", 0x1041, 1},
    {"_getLOStatus", 0x1042, 1},   {"_getRefStatus", 0x1043, 1}, {"_queryFreq", 0x1100, 4},
    {"_getRefConfig", 0x1200, 2},
};

// The reply bytes of a result, each 0..255.
std::vector<std::uint8_t> replyBytes(const Value& data) {
    // A reply that is not a list, or any element that is not an integer in 0..255, raises instead
    // of being truncated.
    if (!data.isList()) throw TypeError("a reply must be a list of bytes, not " + data.typeName());
    std::vector<std::uint8_t> out;
    for (const auto& b : data.asList()) {
        if (!b.isInt() || b.asInt() < 0 || b.asInt() > 255) throw ValueError("a reply byte must be in 0..255");
        out.push_back(static_cast<std::uint8_t>(b.asInt()));
    }
    return out;
}

// Unsigned little-endian; at most eight bytes make a number we hold.
std::int64_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    // `to` is clamped to the reply's length, so a short reply yields a narrower number, and from
    // >= to yields 0. At most seven bytes are read, so the result stays non-negative. For example,
    // bytes {0x10, 0x27, 0, 0} over 0..4 give 10000.
    to = std::min(to, bytes.size());
    if (to > from + 7) throw ValueError("a reply number is wider than 56 bits");
    std::int64_t v = 0;
    // Walks from the highest index down, so bytes[from] becomes the least significant byte.
    for (std::size_t i = to; i > from; --i) v = (v << 8) | bytes[i - 1];
    return v;
}

std::string dotted(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += '.';
        out += pyfmt::repr(static_cast<std::int64_t>(bytes[i]));
    }
    return out;
}

// Builds the min/max map shape that sendUDFreqCmd reads back.
Value bounds(std::int64_t lo, std::int64_t hi) {
    Value m = Value::map();
    m.set(Value("min"), Value(lo));
    m.set(Value("max"), Value(hi));
    return m;
}

}  // namespace

Value Vesk::genCMD(std::int64_t header, const std::vector<std::int64_t>& payload) {
    // The low byte is written first, so code 0x1043 becomes the bytes 0x43, 0x10.
    if (header < 0 || header > 0xFFFF) throw Failure("OverflowError", "int too big to convert");
    std::string frame;
    frame += static_cast<char>(header & 0xFF);
    frame += static_cast<char>((header >> 8) & 0xFF);
    for (std::int64_t b : payload) {
        if (b < 0 || b > 255) throw ValueError("bytes must be in range(0, 256)");
        frame += static_cast<char>(b);
    }
    return Value::bytes(std::move(frame));
}

RetType Vesk::sendCMDBytes(std::int64_t header, const std::vector<std::int64_t>& payload) {
    // Each frame asks for its reply as a list, which is the form replyBytes accepts.
    return sendCMD(genCMD(header, payload), RspType::RSP_LIST);
}

void Vesk::initDevCmd() {
    // The module's binary table takes the place of the text tables.
    cmdList().clear();
    // Each query frame is the code followed by q.size zero bytes.
    for (const Query& q : kTable)
        cmdList().set(q.key, {genCMD(q.code, std::vector<std::int64_t>(q.size, 0)), RspType::RSP_LIST});
}

void Vesk::onConstructed() {
    // The base class is set up first, then initDevStruct runs, before the maps are adjusted.
    UDConverter::onConstructed();
    logger().debug("{} init", "DevVesk");
    initDevStruct();
    // Both the limit map and the range map get IFFreq fixed at 1000000..10000000; a map that is
    // not present yet is skipped.
    for (bool limit : {true, false}) {
        std::optional<Value> m = limit ? udLimitDict() : udRangeDict();
        if (!m) continue;
        (*m)[enumName(UDFreq::IFFreq)] = bounds(1000000, 10000000);
        if (limit) setUdLimitDict(std::move(m));
        else setUdRangeDict(std::move(m));
    }
}

// ---- identity ---------------------------------------------------------------------------

RetType Vesk::queryFWVer() {
    RetType r = callKey("_qFWVer");
    if (!r.isOk()) return r;
    // The dotted bytes are passed through VER, and its text form is stored.
    r.data = Value(VER(dotted(replyBytes(r.data))).str());
    return r;
}

RetType Vesk::queryHWVer() {
    RetType r = callKey("_qHWVer");
    if (!r.isOk()) return r;
    r.data = Value(dotted(replyBytes(r.data)));
    return r;
}

RetType Vesk::queryDevType() {
    RetType r = callKey("_queryDevType");
    if (!r.isOk()) return r;
    const auto bytes = replyBytes(r.data);
    // An empty reply raises IndexError instead of yielding a type.
    if (bytes.empty()) throw Failure("IndexError", "list index out of range");
    r.data = Value(static_cast<std::int64_t>(bytes[0]));
    logger().debug("queryDevType: {}", pyfmt::str(r.data));
    return r;
}

RetType Vesk::querySN() {
    RetType r = callKey("_qSN");
    if (!r.isOk()) return r;
    std::string sn;
    // Each reply byte is appended through text::appendUtf8 as one character.
    for (std::uint8_t b : replyBytes(r.data)) text::appendUtf8(sn, b);
    r.data = Value(std::move(sn));
    logger().debug("querySN: {}", pyfmt::str(r.data));
    return r;
}

// ---- frequencies ------------------------------------------------------------------------

RetType Vesk::storeBounds(std::string_view key, bool limit, std::string_view logText) {
    // When needMaps refuses, its reply is returned before anything is sent to the module.
    if (auto refused = needMaps(limit ? "getUDFreqLimit" : "getUDFreqRange", false)) return *refused;
    RetType r = callKey(key);
    if (!r.isOk()) return r;
    const auto bytes = replyBytes(r.data);
    // The first four bytes are the lower bound and the rest are the upper bound; an 8-byte reply
    // splits into bytes 0..3 and 4..7.
    const std::int64_t lo = littleEndian(bytes, 0, 4), hi = littleEndian(bytes, 4, bytes.size());
    // The stored map is copied, UDFreq and RFFreq get the same bounds, and the copy is stored
    // back. IFFreq, set in onConstructed, is kept.
    Value m = limit ? *udLimitDict() : *udRangeDict();
    m.set(Value(std::string(enumName(UDFreq::UDFreq))), bounds(lo, hi));
    m.set(Value(std::string(enumName(UDFreq::RFFreq))), bounds(lo, hi));
    if (limit) setUdLimitDict(m);
    else setUdRangeDict(m);
    logger().debug("{}{}", logText, pyfmt::str(m));
    return RetType::ok(std::move(m));
}

RetType Vesk::getUDFreqLimit() { return storeBounds("_getLOCapability", true, "Vesk freq capability range: "); }
RetType Vesk::getUDFreqRange() { return storeBounds("_getLORange", false, "Vesk available freq range : "); }

RetType Vesk::getUDFreq() {
    RetType r = callKey("_queryFreq");
    if (!r.isOk()) return r;
    const auto bytes = replyBytes(r.data);
    // The whole reply is read as one number and passed to currentFreqMap.
    Value freq = currentFreqMap(Value(littleEndian(bytes, 0, bytes.size())));
    logger().debug("Fetch Freq: {}", pyfmt::str(freq));
    return RetType::ok(std::move(freq));
}

RetType Vesk::sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool forceSend) {
    const std::pair<UDFreq, const Value*> plan[] = {
        {UDFreq::UDFreq, &freqUd}, {UDFreq::RFFreq, &freqRf}, {UDFreq::IFFreq, &freqIf}};
    const std::optional<Value>& range = udRangeDict();
    for (const auto& [which, value] : plan) {
        // UDFreq is first in the plan, so with forceSend only it is checked.
        if (forceSend && which != UDFreq::UDFreq) break;
        const std::string name(enumName(which));
        // A missing range map, a range that is not a map, or a missing entry returns ERROR, and no
        // frame is sent.
        const Value* entry = range && range->isMap() ? range->find(std::string_view(name)) : nullptr;
        if (!entry) {
            std::string msg = "CAN NOT get " + name + " in Vesk available range";
            logger().error("{}", msg);
            return RetType(RetCode::ERROR, std::move(msg));
        }
        host::require(*value, "frequency");
        const Value* lo = entry->find(std::string_view("min"));
        const Value* hi = entry->find(std::string_view("max"));
        // An entry without numeric min and max raises KeyError.
        if (!lo || !hi || !lo->isNumber() || !hi->isNumber()) throw KeyError("'min'");
        // Both bounds are inclusive.
        if (!host::lessEqual(*lo, *value) || !host::lessEqual(*value, *hi)) {
            std::string msg = "Set freq failed due to " + name + "(" + host::truncatedText(*value) + ") not in available range";
            logger().error("{}", msg);
            return RetType(RetCode::ERROR_FREQ_RANGE, std::move(msg));
        }
    }
    const std::string khzText = host::truncatedText(freqUd);
    const std::int64_t khz = host::parseInt(khzText);
    if (khz < 0 || khz > 0xFFFFFFFFLL) throw Failure("OverflowError", "int too big to convert");
    std::vector<std::int64_t> payload;
    // Lowest byte first: 1000000 (0x0F4240) is sent as 0x40, 0x42, 0x0F, 0x00.
    for (int i = 0; i < 4; ++i) payload.push_back((khz >> (8 * i)) & 0xFF);
    return sendCMDBytes(kSetLO, payload);
}

// ---- status and reference -----------------------------------------------------------------

Value Vesk::convertUDState(const Value& state) {
    // A one-element list is unwrapped before transformFWState; any other value is passed on whole.
    if (state.isList() && state.asList().size() == 1) return transformFWState(state.asList()[0]);
    return transformFWState(state);
}

RetType Vesk::getRefConfigList() { return callKey("_getRefConfig"); }

Value Vesk::convertToRefEnum(UD_REF source, const Value& refFreq) {
    if (source == UD_REF::INTERNAL) {
        // An internal source maps reference frequency 0, 10000 or 100000 to an IntRefType member,
        // and any other frequency gives an empty Value. Every non-internal source maps to
        // EXTERNAL.
        if (host::equal(refFreq, 0)) return Value(IntRefType::INTERNAL);
        if (host::equal(refFreq, 10000)) return Value(IntRefType::INTERNAL_OUT_10M);
        if (host::equal(refFreq, 100000)) return Value(IntRefType::INTERNAL_OUT_100M);
        return Value();
    }
    return Value(ExtRefType::EXTERNAL);
}

RetType Vesk::setRefConfig(UD_REF source, std::int64_t typeIdx) {
    // The payload is the source's numeric value followed by typeIdx; genCMD raises if either is
    // outside 0..255.
    return sendCMDBytes(kSetRef, {static_cast<std::int64_t>(source), typeIdx});
}

}  // namespace orvanta::converter
