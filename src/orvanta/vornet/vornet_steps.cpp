// Vornet: the register-step computation. Requested switches, phases and
// gains of both polarisations become phase steps of 5.625 degrees and
// common and element gain steps of 0.5 dB, checked against the cell's
// calibration table, and go out one chain at a time.
#include <cmath>

#include <fmt/format.h>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

using checked::index;
using checked::key;

namespace {

// One phase step is 5.625 degrees, and the step is the angle over it truncated toward zero: an
// angle of 90 gives step 16, and 95 gives 16.88, so also 16.
constexpr double kPhaseStep = 5.625;
constexpr std::int64_t kMaxStep = 15;

std::string tag() { return utils::getFuncName(std::string_view("_setDeviceControl")); }

std::string oneDecimal(double x) { return pyfmt::fixed(x, 1); }

// int(x) of a real: toward zero; ValueError where the host's int() fails.
double truncated(double x) {
    // A NaN or infinite value throws here instead of reaching the integer casts that follow.
    if (!std::isfinite(x)) throw ValueError("cannot convert float " + pyfmt::repr(x) + " to integer");
    return std::trunc(x);
}

// What a row-4 or row-3 message prints of a step the host would hold as an
// integer of any size.
std::string stepText(double step) { return pyfmt::percentD(step); }

const Value& keyOf(const Value& node, const std::string& k) { return key(node, k); }

}  // namespace

// One IC of one polarisation of a configuration: where its requested
// values are, where its steps go, and the ranges of its board.
struct Vornet::IcToConvert {
    // The fields are references into the trees planChains holds, so an IcToConvert must not
    // outlive one pass of its inner loop.
    const std::string& m;
    std::string_view pol;
    std::int64_t chain, i, q, channels;
    const Value& boardPol;
    const Value& dr;
    const Value& disable;
    Value& phase;
    const Value& gain;
    const Value& kitOffsets;
    Value& dpol;
    bool debug;
};

// Returns no value once every channel of the IC is converted into dpol, or the refusal that
// stopped it; the requested PHASE entries are overwritten with their steps as each channel is
// reached, before any gain check runs.
std::optional<RetType> Vornet::convertIc(const IcToConvert& ic) {
    const auto& [m, pol, chain, i, q, channels, boardPol, dr, disable, phase, gain, kitOffsets, dpol, debug] = ic;
    // The starting values lie outside any gain the loop can meet, so the first channel sets both;
    // with zero channels they stay at 99 and -99 for the DR check.
    double low = 99, high = -99;
    if (debug) logger().debug("{}-cfg{}: {}-{} c{}/ic{}", tag(), q, m, pol, chain, i);
    std::vector<std::int64_t> phaseSteps;
    for (std::int64_t k = 0; k < channels; ++k) {
        Value& ph = index(index(index(phase, chain), i), k);
        // The kit's offsets are one flat list per polarisation: with 4 channels, IC 1 channel 2
        // reads entry 1*4+2 = 6.
        Value sum = host::add(ph, index(kitOffsets, i * channels + k), "phase");
        sum = host::add(sum, index(key(boardPol, "OFFSET"), k), "phase");
        const double angle = phaseDegShift(sum, 5, false).asDouble();
        const auto step = static_cast<std::int64_t>(truncated(angle / kPhaseStep));
        ph = Value(step);
        phaseSteps.push_back(step);
        if (debug) logger().debug("{}: Phase deg/step = {:>6.1f}/{:>2d}", k, angle, step);
        const double g = host::number(index(index(index(gain, chain), i), k), "gain");
        if (g < low) low = g;
        if (g > high) high = g;
    }
    auto range = [&] { return oneDecimal(low) + " ~ " + oneDecimal(high); };
    if (debug) logger().debug("gain range {{{}}} between DR: {}", range(), pyfmt::repr(dr));
    // Only the extremes need checking: if the lowest and the highest gains fit the mode's DR,
    // every channel does.
    if (low < host::number(index(dr, 0), "DR") || high > host::number(index(dr, 1), "DR"))
        return fail(RetCode::ERROR_BF_BEAM,
                    "[" + tag() + "] Invalid gain range {" + range() + "} between DR: " + pyfmt::repr(dr));
    const double eledr = host::number(key(boardPol, "ELEDR"), "ELEDR");
    // The spread between the channels of one IC must fit within the board's element range.
    if (high - low > eledr)
        return fail(RetCode::ERROR_BF_BEAM, tag() + ": Invalid gain range {" + range() +
                                                "} due to exceed the eleDR: " + pyfmt::fixed(eledr, 6));
    const Value& comdr = key(boardPol, "COMDR");
    const double comTop = host::number(index(comdr, 1), "COMDR");
    // The common gain is the lowest channel gain, capped at the top of COMDR. With top 10 and low
    // 6.3, common is 6.3 and the step is trunc(7.4) = 7; with low above 10, common is 10 and the
    // step is 0.
    const double common = low > comTop ? comTop : low;
    const double comStep = truncated((comTop - common) * 2);
    if (comStep < 0 || comStep > kMaxStep) return fail(RetCode::ERROR_BF_BEAM, tag() + ": Invalid com step");
    if (debug) logger().debug("Com gain/step = {}/{}", oneDecimal(common), stepText(comStep));
    for (std::int64_t k = 0; k < channels; ++k) {
        const double element = host::number(index(index(index(gain, chain), i), k), "gain") - common;
        // Each channel gets what the common gain leaves: g 8.0 over common 6.3 is 1.7 dB,
        // trunc(3.4) = 3, so the step is 12; more than 7.5 dB above common goes negative and is
        // refused.
        const double step = kMaxStep - truncated(element * 2);
        if (debug) logger().debug("{}: Element gain/step = {}/{}", k, oneDecimal(element), stepText(step));
        if (step < 0 || step > kMaxStep)
            return fail(RetCode::ERROR_BF_BEAM, tag() + ": Invalid element step: " + stepText(step));
        index(index(index(key(dpol, "DISABLE"), chain), i), k) =
            index(index(index(disable, chain), i), k);
        index(index(index(key(dpol, "GAIN"), chain), i), k) = Value(static_cast<std::int64_t>(step));
        index(index(index(key(dpol, "PHASE"), chain), i), k) = Value(phaseSteps[static_cast<std::size_t>(k)]);
    }
    // COM_STEP holds one value per IC, not one per channel.
    index(index(key(dpol, "COM_STEP"), chain), i) = Value(static_cast<std::int64_t>(comStep));
    return std::nullopt;
}

// Fills plan with one planned chain per chain of the layout, and sets plan.ending to success, to
// the first refusal, or to a generic beam error when anything throws.
void Vornet::planChains(ICMode mode, std::int64_t beamID, EngineGroup& group, lumo::EnginePlan& plan) {
    if (utils::fromLib()) utils::setFuncName("DevCtrl");
    Value made;
    try {
        const std::string m(enumName(mode));
        auto cali = caliMgt();
        if (!cali) throw AttributeError("'NoneType' object has no attribute '_CaliTable'");
        const std::shared_ptr<const Value> table = cali->caliTable();
        if (!table) throw TypeError("'NoneType' object is not subscriptable");
        auto kits = aakitMgt();
        if (!kits) throw AttributeError("'NoneType' object has no attribute 'getAAKitInfo'");
        // Only the mode's offsets are read: copied out under the store's lock.
        Value kitOffsetsOfMode;
        // Only this mode's OFFSET entry of the selected kit is copied out; a read that fails
        // throws.
        RetType kitRead = kits->withSelectedKit([&](const Value& record) { kitOffsetsOfMode = keyOf(record, "OFFSET_" + m); });
        if (!kitRead.isOk()) throw TypeError("'NoneType' object is not subscriptable");
        const bool debug = logger().enabled(log::DEBUG);

        // When the group gives no trees, the UI configuration's entry for the mode is the only
        // request.
        Value* refs = groupTrees(group, beamID, made);
        Value own;
        if (!refs) {
            own = Value::list({key(uiConfig(), m)});
            refs = &own;
        }
        const auto& chains = chainIcMap();
        if (chains.empty()) throw Failure("UnboundLocalError", "no chain to send");
        const std::int64_t channels = numChannelPerIc();

        const Value& drOfMode = key(keyOf(*table, "DR"), m);
        // The table entries of an IC's board in this mode, looked up once.
        std::vector<const Value*> boards;
        // IC i of any chain uses the table's BOARD_(i+1). Boards are looked up in order and cached
        // for every later chain: asking for i = 2 first looks up BOARD_1 to BOARD_3.
        auto boardOf = [&](std::int64_t i) -> const Value& {
            while (static_cast<std::int64_t>(boards.size()) <= i)
                boards.push_back(&key(keyOf(*table, "BOARD_" + pyfmt::repr(static_cast<std::int64_t>(boards.size()) + 1)), m));
            return *boards[static_cast<std::size_t>(i)];
        };

        // The mirror as the chains planned before leave it, once the device took them.
        Value mirror;
        for (std::size_t c = 0; c < chains.size(); ++c) {
            const auto chain = static_cast<std::int64_t>(c);
            // The device configuration is read only for the first chain; after that, the mirror
            // changes only at the beam-0 step below.
            if (mirror.isNone()) mirror = key(devConfig(), m);
            Value converted = Value::list();
            std::int64_t q = 0;
            for (Value& r : refs->asList()) {
                // Each request starts from the mirror, so entries of other chains keep the
                // mirror's values in the tree handed on.
                Value d = mirror;
                for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
                    const std::string_view pol = enumName(p);
                    const Value& dr = key(drOfMode, pol);
                    Value& requested = key(r, pol);
                    const Value& disable = key(requested, "DISABLE");
                    Value& phase = key(requested, "PHASE");
                    const Value& gain = key(requested, "GAIN");
                    const Value& kitOffsets = key(kitOffsetsOfMode, pol);
                    Value& dpol = key(d, pol);
                    for (std::int64_t i = 0; i < chains[c]; ++i) {
                        const IcToConvert ic{m, pol, chain, i, q, channels, key(boardOf(i), pol),
                                             dr, disable, phase, gain, kitOffsets, dpol, debug};
                        if (auto refused = convertIc(ic)) {
                            plan.ending = std::move(*refused);
                            return;
                        }
                    }
                }
                converted.push(std::move(d));
                ++q;
            }
            std::vector<const Value*> trees;
            for (const Value& t : converted.asList()) trees.push_back(&t);
            // All converted trees of the chain, one per request, are planned together.
            auto planned = planChainLines(Value(mode), chain, beamID, trees);
            // The chain's line registered its own tag.
            if (auto* refused = std::get_if<RetType>(&planned)) {
                plan.ending = chainFailed(chain, std::move(*refused));
                return;
            }
            lumo::PlannedChain& lines = plan.add(std::move(std::get<lumo::PlannedChain>(planned)));
            // The mirror follows the device only once it took the chain.
            if (beamID == 0) {
                // For beam 0 the first request's converted tree becomes the mirror, so the next
                // chain starts from what this chain sets, and the planned lines carry it.
                mirror = std::move(converted.asList().front());
                lines.mirror = mirror;
            }
        }
        plan.ending = RetType();
    } catch (const std::exception& e) {
        // Every standard exception raised above ends up here, logged with its details; the caller
        // gets only the generic beam error naming the tag.
        logger().exception("exception", e);
        plan.ending = RetType(RetCode::ERROR_BF_BEAM, "Unknown exception at " + tag());
    }
}

}  // namespace orvanta::vornet
