/*
 * Reads the Ostra's detected-power replies and turns them into results. readPowerReply splits a
 * reply into a status and a list of values, reading each value with readValue. Ostra::readPower
 * sends one query for a path, runs the parser and maps a flagged status to a warning code. It also
 * refuses a reading that holds NaN. The EIRP read-back is refused while external control is on;
 * the beamformer-IC read-back has no such guard.
 */
#include "orvanta/ostra/power.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ostra/ostra.hpp"

namespace orvanta::ostra {

namespace {

// float() of one value: a plain decimal read in place (a reply holds one per
// element), anything else (a sign, underscores, inf or nan, blanks) by the
// host's full rule.
double readValue(std::string_view piece) {
    double v = 0.0;
    if (!piece.empty() && piece.front() != '+') {
        auto res = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        // The fast path is taken only when from_chars consumes the whole piece and gives a finite
        // number. "inf", "nan" or a trailing blank fall through to the host rule.
        if (res.ec == std::errc{} && res.ptr == piece.data() + piece.size() && std::isfinite(v)) return v;
    }
    // This fallback is what accepts a leading '+', surrounding blanks or underscores; whatever it
    // rejects raises with the piece shown.
    auto parsed = pyfmt::parseFloat(piece);
    if (!parsed) throw ValueError("could not convert string to float: " + pyfmt::reprText(piece));
    return *parsed;
}

}  // namespace

PowerReply readPowerReply(std::string_view reply) {
    // A reply with no comma has no status/value split and is a format error, even if it holds a
    // flag status.
    const std::size_t comma = reply.find(',');
    if (comma == std::string_view::npos)
        throw ValueError("not enough values to unpack (expected 2, got 1)");
    const std::string_view status = reply.substr(0, comma);
    PowerReply out;
    // The status is compared as exact text. " 1" or "01" is not a flag, so its values are read as
    // if the status were normal.
    if (status == "1") out.status = PowerStatus::Low;
    else if (status == "2") out.status = PowerStatus::High;
    else if (status == "3") out.status = PowerStatus::Unknown;
    if (out.status != PowerStatus::Normal) return out;

    std::string_view rest = reply.substr(comma + 1);
    // For example, "0,-3.5,-4.0" yields [-3.5, -4.0]. A trailing comma leaves an empty last piece,
    // which readValue rejects.
    while (true) {
        const std::size_t next = rest.find(',');
        const std::string_view piece = rest.substr(0, next);
        // The check comes before the push, so exactly 4096 values pass and a 4097th raises.
        if (out.values.size() == kMaxPowerValues) throw ValueError("too many power values in the reply");
        out.values.push_back(readValue(piece));
        if (next == std::string_view::npos) break;
        rest = rest.substr(next + 1);
    }
    return out;
}

// ---- the read-backs ---------------------------------------------------------------------

RetType Ostra::readPower(std::string_view key, std::int64_t tmode, std::string_view what, std::string_view item) {
    // The path number goes to the instrument as its decimal text.
    const std::string path = pyfmt::repr(tmode);
    RetType ret = callKey(key, Value(path));
    if (!ret.isOk()) {
        std::string msg = "Failed to get " + std::string(what) + " power detected for tmode " + path +
                          " (error: " + pyfmt::repr(static_cast<std::int64_t>(ret.code)) + ")";
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR, std::move(msg));
    }
    // A reply that is not already text is formatted with str() before parsing, and this text is
    // also what the messages quote.
    const std::string reply = ret.data.isText() ? ret.data.asText() : pyfmt::str(ret.data);
    PowerReply read = readPowerReply(reply);
    if (read.status != PowerStatus::Normal) {
        const RetCode code = read.status == PowerStatus::Low    ? RetCode::WARNING_BF_PDET_LOW
                             : read.status == PowerStatus::High ? RetCode::WARNING_BF_PDET_HIGH
                                                                : RetCode::WARNING_BF_PDET_UNKNOWN;
        std::string head(what);
        // Only the first letter is raised: "antenna element" gives "Antenna element" and "bfic"
        // gives "Bfic".
        head[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
        std::string msg = head + " power detect status for tmode " + path + ": " + reply;
        logger().log(log::WARNING, msg);
        // A flagged status returns a warning code with no values, not a list.
        return RetType(code, std::move(msg));
    }
    Value::List values;
    values.reserve(read.values.size());
    for (std::size_t i = 0; i < read.values.size(); ++i) {
        // A detector that gives no number is no reading: an EIRP summed over
        // it would pass for one.
        if (std::isnan(read.values[i])) {
            std::string msg = "Invalid detected power of " + std::string(item) + " " + pyfmt::repr(static_cast<std::int64_t>(i)) +
                              " for tmode " + path + ": " + reply;
            logger().log(log::ERROR, msg);
            return RetType(RetCode::ERROR_BF_STATE, std::move(msg));
        }
        values.emplace_back(read.values[i]);
    }
    return RetType::ok(Value(std::move(values)));
}

RetType Ostra::getAntEleEirpList(std::int64_t tmode) {
    // External control refuses this read-back before anything is sent.
    RetType guard = validateNotExternalControl();
    if (!guard.isOk()) return guard;
    return readPower("_getAntEleEirp", tmode, "antenna element", "element");
}

RetType Ostra::getBficPdetList(std::int64_t tmode) { return readPower("_getBficPdet", tmode, "bfic", "IC"); }

}  // namespace orvanta::ostra
