// The gain range checks: a gain against the calibration's dynamic range, a
// common gain against its board's range, and the spread of an IC's element
// gains. They run with a custom calibration too: only what reaches the
// device through the engine is refused then.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

namespace {

std::string oneDecimal(double x) { return pyfmt::fixed(x, 1, 1); }

const Value* numberPair(const Value& v) {
    if (!v.isList() || v.asList().size() < 2) return nullptr;
    const auto& l = v.asList();
    return l[0].isNumber() && l[1].isNumber() ? &v : nullptr;
}

}  // namespace

RetType Lumo::checkDR(std::optional<std::int64_t> mode, double gain, std::optional<POLARIZATION> polar) {
    if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute 'getDR'");
    RetType dr;
    try {
        dr = caliMgt_->getDR(mode);
    } catch (const tables::TableDbError& e) {
        return e.ret();
    }
    if (!dr.isOk()) return dr;

    std::vector<POLARIZATION> pols;
    if (!polar) pols.push_back(POLARIZATION::HORIZON);
    for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
        if (polar && flagHas(*polar, p)) pols.push_back(p);

    for (POLARIZATION p : pols) {
        const std::string name(enumName(p));
        // The single pair without a selection, a pair per polarisation with
        // one; a range of the other form (or none, as STANDBY has) is no range.
        const Value* range = nullptr;
        if (!polar) range = numberPair(dr.data);
        else if (const Value* byPol = dr.data.isMap() ? dr.data.find(name) : nullptr) range = numberPair(*byPol);
        if (!range) return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " has no DR to check");
        const double lo = range->asList()[0].asDouble();
        const double hi = range->asList()[1].asDouble();
        if (gain < lo)
            return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " < Min DR:" + oneDecimal(lo));
        if (gain > hi)
            return fail(RetCode::ERROR_BF_GAIN, "[" + name + "] Gain:" + oneDecimal(gain) + " > Max DR:" + oneDecimal(hi));
    }
    if (std::fmod(gain, 0.5) != 0.0)
        return fail(RetCode::ERROR_BF_GAIN, "Gain:" + oneDecimal(gain) + " must be multiples of 0.5 db!");
    return RetType();
}

RetType Lumo::checkCommonGain(RFMode mode, std::int64_t boardIdx, double userComGain,
                              std::optional<POLARIZATION> polar) {
    if (!caliMgt_) throw AttributeError("'NoneType' object has no attribute '_getBoardCOMDR'");
    Value com;
    try {
        com = caliMgt_->getBoardCOMDR(mode, boardIdx);
    } catch (const tables::TableDbError& e) {
        return e.ret();
    }
    return checkCommonGainIn(com, boardIdx, userComGain, polar);
}

RetType Lumo::checkCommonGainIn(const Value& com, std::int64_t boardIdx, double userComGain,
                                std::optional<POLARIZATION> polar) {
    // The message's head, made only when a check fails: a passing check is
    // on every common-gain call.
    const auto board = [&] { return "Board_" + pyfmt::repr(boardIdx + 1) + ": common_gain:" + oneDecimal(userComGain); };
    // One polarisation's range, read in place: a dual-polarisation board has two.
    const Value* range = &com;
    if (layout_.polarizations > 1) {
        const bool single = polar && (*polar == POLARIZATION::HORIZON || *polar == POLARIZATION::VERTICAL);
        range = single && com.isMap() ? com.find(enumName(*polar)) : nullptr;
        if (!range) return fail(RetCode::ERROR_BF_GAIN, board() + " needs one polarization (HORIZON or VERTICAL)");
    }
    return checkCommonGainRange(range, boardIdx, userComGain);
}

RetType Lumo::checkCommonGainRange(const Value* range, std::int64_t boardIdx, double userComGain) {
    const auto board = [&] { return "Board_" + pyfmt::repr(boardIdx + 1) + ": common_gain:" + oneDecimal(userComGain); };
    if (!range) return fail(RetCode::ERROR_BF_GAIN, board() + " needs one polarization (HORIZON or VERTICAL)");
    if (!numberPair(*range)) return fail(RetCode::ERROR_BF_GAIN, board() + " has no range to check");
    const double lo = range->asList()[0].asDouble();
    const double hi = range->asList()[1].asDouble();
    if (userComGain < lo || userComGain > hi)
        return fail(RetCode::ERROR_BF_GAIN, board() + " not in range(" + pyfmt::repr(*range) + ")!");
    if (std::fmod(userComGain, 0.5) != 0.0) return fail(RetCode::ERROR_BF_GAIN, board() + " must be multiples of 0.5 db!");
    return RetType();
}

RetType Lumo::checkELEDR(double eleLimit, const Value& gain, bool withComGain) const {
    if (!gain.isList()) throw TypeError("the ELE gains must be a list, not " + gain.typeName());
    if (gain.asList().empty()) return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: no ELE gains to check");
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Value& g : gain.asList()) {
        if (!g.isNumber() && !g.isBool()) throw TypeError("an ELE gain must be a number, not " + g.typeName());
        const double x = g.isBool() ? double(g.asBool()) : g.asDouble();
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    if (withComGain) {
        // Element gains are offsets above the common gain: 0 up to the limit.
        if (lo < 0) return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: " + oneDecimal(lo) + " lower than 0");
        if (hi > eleLimit)
            return fail(RetCode::ERROR_BF_GAIN,
                        "CheckELEDR: " + oneDecimal(hi) + " exceed the max limit: " + oneDecimal(eleLimit));
    }
    if (hi - lo > eleLimit)
        return fail(RetCode::ERROR_BF_GAIN, "CheckELEDR: Difference of ELE gains: " + pyfmt::repr(gain) +
                                                " are over the range: " + oneDecimal(eleLimit));
    return RetType();
}

}  // namespace orvanta::lumo
