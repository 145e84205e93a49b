/*
 * Reads and edits beams in a beam table held as a Value map, keyed first by mode name and then by
 * beam id as decimal text. A single edit goes through editBeam: readBeam gives a copy of the
 * current beam, which is stamped with its new type and description. It then takes one of three
 * paths: an angle beam checked by the device's beam check, a per-channel beam merged board by
 * board and checked by checkChannelConfig, or an erase that returns the beam to its default. A
 * batch is checked without change by checkBatch, applied by mergeBatch as one editBeam per entry,
 * or installed whole by replaceModes. The BeamEditContext supplies the layout, ranges, checks,
 * logger and an optional unsaveable test, and each refusal is logged where it is made.
 */
#include "orvanta/tables/beam_edit.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::tables {

namespace {

// The number a stored entry's "beam_type" is compared with, because entries hold the type as a
// number and not as a member.
constexpr std::int64_t kBeam = static_cast<std::int64_t>(BeamType::BEAM);
// The order in which replaceModes checks the two modes and then installs them.
constexpr RFMode kModes[] = {RFMode::TX, RFMode::RX};

// Logs the message as an error before returning it, so each refusal is logged once, at the point
// where it is made.
RetType refuse(const BeamEditContext& ctx, RetCode code, std::string message) {
    ctx.logger.error("{}", message);
    return RetType(code, std::move(message));
}

// BeamType(type), as its own call looks the member up (host::memberNumber).
BeamType beamTypeOf(const Value& type) {
    // A member is taken as it is. An integer must equal some member's value, or ValueError names
    // that integer. Any other value is passed to the host for a member number before the same
    // error is raised.
    if (type.isEnum<BeamType>()) return type.asEnum<BeamType>();
    if (type.isInt()) {
        if (auto t = enumFromValue<BeamType>(type.asInt())) return *t;
        throw ValueError(pyfmt::repr(type.asInt()) + " is not a valid BeamType");
    }
    if (auto t = host::memberNumber<BeamType>(type)) return *t;
    throw ValueError(pyfmt::repr(type) + " is not a valid BeamType");
}

// False for anything that is not a map, so a missing or non-map beam counts as neither kind of
// beam.
bool holds(const Value& entry, std::string_view key) { return entry.isMap() && entry.find(key) != nullptr; }

// The edit of a beam that ends as an angle beam.
std::optional<RetType> editAngleBeam(Value& working, RFMode mode, const std::optional<Value>& config,
                                     const std::function<void(Value&)>& stamp, const BeamEditContext& ctx) {
    // A per-channel beam that becomes an angle beam starts from the default angle beam, so none of
    // its channel keys survive. Stamping again puts the type and description onto the fresh map.
    if (holds(working, "channel_config")) {
        working = defaultBeam(BeamType::BEAM, mode, ctx.layout, ctx.ranges);
        stamp(working);
    }
    // Without a new config, the beam's own angle values are checked again, so a change to only the
    // type or the description still goes through the device check.
    const Value& source = config ? *config : item(working, "beam_config");
    const Value gain = item(source, "db"), theta = item(source, "theta"), phi = item(source, "phi");
    // A missing check fails as calling None would, and editBeam's outer handler turns that into
    // "SetBeamPattern exception".
    if (!ctx.checks.beam) throw TypeError("'NoneType' object is not callable");
    RetType checked = ctx.checks.beam(mode, gain, theta, phi);
    if (!checked.isOk()) return checked;
    // The device may adjust the values it was asked for; only its three accepted values are
    // written back, in the order gain, theta, phi.
    if (!checked.data.isList() || checked.data.size() != 3)
        throw ValueError("the beam check must give three values, not " + pyfmt::repr(checked.data));
    Value& beamConfig = item(working, "beam_config");
    if (!beamConfig.isMap()) throw TypeError("'" + beamConfig.typeName() + "' object does not support item assignment");
    const auto& accepted = checked.data.asList();
    // Only these three keys are overwritten. Other keys of the stored beam_config stay, and keys
    // of a given config beyond these three are not copied.
    beamConfig.set("db", accepted[0]);
    beamConfig.set("theta", accepted[1]);
    beamConfig.set("phi", accepted[2]);
    return std::nullopt;
}

// Board by board, each given key replaces the board's value whole.
void mergeChannels(Value& working, const Value& config) {
    // The errors match what iterating a non-mapping would raise, and they end the edit through
    // editBeam's handler.
    if (!config.isMap()) throw TypeError("'" + config.typeName() + "' object has no attribute 'items'");
    Value& boards = item(working, "channel_config");
    for (const auto& [boardKey, given] : config.asMap()) {
        // Board keys must be text, because each one names a board within the beam's
        // channel_config.
        if (!boardKey.isText()) throw KeyError(pyfmt::repr(boardKey));
        Value& board = item(boards, boardKey.asText());
        if (!given.isMap()) throw TypeError("'" + given.typeName() + "' object has no attribute 'items'");
        if (!board.isMap()) throw TypeError("'" + board.typeName() + "' object does not support item assignment");
        // Replacement is one level deep. For example, {"board_1": {"channel_2": {"db": 3}}}
        // replaces board_1's whole channel_2 value with {"db": 3}, dropping any other keys it had,
        // and leaves every other channel and board untouched.
        for (const auto& [key, value] : given.asMap()) board.set(key, value);
    }
}

}  // namespace

// Maps an integer to the RFMode with that value; the ValueError text shows the integer's repr.
RFMode rfModeOf(std::int64_t mode) {
    if (auto m = enumFromValue<RFMode>(mode)) return *m;
    throw ValueError(pyfmt::repr(mode) + " is not a valid RFMode");
}

// Tries the same order as beamTypeOf: a member, then an integer, then the host's member number.
RFMode rfModeOf(const Value& mode) {
    if (mode.isEnum<RFMode>()) return mode.asEnum<RFMode>();
    if (mode.isInt()) return rfModeOf(mode.asInt());
    if (auto m = host::memberNumber<RFMode>(mode)) return *m;
    throw ValueError(pyfmt::repr(mode) + " is not a valid RFMode");
}

std::optional<RetType> findBeam(const Value& table, RFMode mode, std::int64_t beamId, const BeamEditContext& ctx,
                                const Value*& stored) {
    // Cleared first, so a refusal never leaves behind a pointer from an earlier call.
    stored = nullptr;
    // Each mode's beams live under its enum name. A table that is not a map, or has no map for the
    // mode, counts as not ready.
    const Value* beams = table.isMap() ? table.find(enumName(mode)) : nullptr;
    if (!beams || !beams->isMap()) return refuse(ctx, RetCode::ERROR_BF_BEAM, "BeamTable is not ready");
    // Ids start at 1 and are capped by numBeam. With numBeam 64, ids 0 and 65 are refused, while 1
    // and 64 pass.
    if (beamId < 1 || beamId > ctx.numBeam)
        return refuse(ctx, RetCode::ERROR_BF_BEAM, fmt::format("Invaid beam id: {}", beamId));
    // Beams are keyed by the id's decimal text, so beam 5 is looked up as "5". A missing key is
    // not a refusal; it only leaves stored null.
    stored = beams->find(std::string_view(pyfmt::repr(beamId)));
    return std::nullopt;
}

RetType readBeam(const Value& table, RFMode mode, std::int64_t beamId, const BeamEditContext& ctx) {
    const Value* stored = nullptr;
    if (auto refused = findBeam(table, mode, beamId, ctx, stored)) return std::move(*refused);
    if (stored) return RetType::ok(*stored);
    // A beam never set is built fresh from the layout and ranges on every call.
    return RetType::ok(defaultBeam(BeamType::CHANNEL, mode, ctx.layout, ctx.ranges));
}

RetType editBeam(Value& table, const Value& modeArg, std::int64_t beamId, const Value& beamTypeArg,
                 const std::optional<Value>& config, const std::optional<Value>& description,
                 const BeamEditContext& ctx) {
    try {
        // The mode is resolved before the beam is read, so a mode with no member throws and ends
        // in the generic exception result.
        const RFMode mode = rfModeOf(modeArg);
        // readBeam returns a copy, so every change below stays off the table until the final set.
        RetType current = readBeam(table, mode, beamId, ctx);
        if (!current.isOk()) return current;
        Value working = std::move(current.data);
        // The type is resolved only after the id has passed, so a bad id is refused before a bad
        // type can throw.
        const BeamType type = beamTypeOf(beamTypeArg);
        // Sets the description, when one is given, and the new type number on an entry. It is
        // reused after an entry is replaced by a default, so the stamp is not lost.
        const auto stamp = [&](Value& entry) {
            if (!entry.isMap()) throw TypeError("'" + entry.typeName() + "' object does not support item assignment");
            if (description) entry.set("beam_description", *description);
            entry.set("beam_type", Value(static_cast<std::int64_t>(type)));
        };
        stamp(working);
        bool reset = false;
        if (type == BeamType::BEAM) {
            if (auto refused = editAngleBeam(working, mode, config, stamp, ctx)) return *refused;
        } else if (holds(working, "beam_config") && !config) {
            ctx.logger.debug("Skip check beam:{} due to original type is beam_config", beamId);
            reset = true;
        } else {
            // An angle beam that becomes per-channel starts from the default channel beam, so its
            // angle values are lost.
            if (holds(working, "beam_config")) {
                working = defaultBeam(BeamType::CHANNEL, mode, ctx.layout, ctx.ranges);
                stamp(working);
            }
            // Without a config, the existing or default gains are checked as they are.
            if (!config) ctx.logger.debug("Skip assign channel config, just checking original gains");
            else mergeChannels(working, *config);
            RetType valid;
            try {
                valid = checkChannelConfig(working, mode, ctx);
            } catch (const base::Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                ctx.logger.exception("Invalid channel config", e);
                valid = RetType(RetCode::ERROR_BF_BEAM, "Invalid channel config");
            }
            // When msg is absent it prints as "None", as in "BeamID_3: Checking channel config
            // failed: None".
            if (!valid.isOk())
                return refuse(ctx, RetCode::ERROR_BF_BEAM,
                              fmt::format("BeamID_{}: Checking channel config failed: {}", beamId, valid.msg.value_or("None")));
        }
        // Checking the log level first avoids building the repr of the whole beam when info
        // logging is off.
        if (ctx.logger.enabled(log::INFO))
            ctx.logger.info("Set/update beam:{} pattern -> {}", beamId, reset ? "None" : pyfmt::repr(working));
        Value& beams = item(table, enumName(mode));
        const std::string key = pyfmt::repr(beamId);
        if (reset) {
            // Erasing the key returns the beam to its default, and this path returns before the
            // unsaveable test is asked.
            eraseKey(beams, key);
            return RetType();
        }
        // The previous entry is copied only when there is a test whose refusal would need undoing.
        const Value* stored = ctx.unsaveable ? beams.find(key) : nullptr;
        std::optional<Value> previous = stored ? std::optional<Value>(*stored) : std::nullopt;
        beams.set(key, std::move(working));
        if (ctx.unsaveable) {
            // The test sees the entry in place within the whole table. On a refusal the old entry
            // is put back, or the key is removed if the beam had never been set, so the table ends
            // as it was before the call.
            if (auto refused = ctx.unsaveable(table, *beams.find(key))) {
                if (previous) beams.set(key, std::move(*previous));
                else eraseKey(beams, key);
                return *refused;
            }
        }
        return RetType();
    } catch (const base::Interrupted&) {
        // A check the host's stop ended: the caller raises the stop, and
        // logs no failure of the edit.
        throw;
    } catch (const std::exception& e) {
        // Any other error, such as a missing key or a missing check, is logged with its trace and
        // reported as one generic result.
        ctx.logger.exception("SetBeamPattern exception", e);
        return RetType(RetCode::ERROR_BF_BEAM, "SetBeamPattern exception");
    }
}

// Boards are named from 1 but passed to the check as an index from 0. With layout.boards 2 and
// channelsPerIc 4, the loop checks board_1 as index 0 with the gains of channel_1 to channel_4,
// then board_2 as index 1. The first refused board ends the loop.
RetType checkChannelConfig(const Value& entry, RFMode mode, const BeamEditContext& ctx) {
    const Value& boards = item(entry, "channel_config");
    for (std::int64_t b = 0; b < ctx.layout.boards; ++b) {
        const Value& board = item(boards, fmt::format("board_{}", b + 1));
        const Value& common = item(board, "common_db");
        Value::List gains;
        for (std::int64_t k = 1; k <= ctx.layout.channelsPerIc; ++k)
            gains.push_back(item(item(board, fmt::format("channel_{}", k)), "db"));
        const Value gainList(std::move(gains));
        // Both debug lines build their reprs only when debug logging is on.
        if (ctx.logger.enabled(log::DEBUG))
            ctx.logger.debug("Checking board_{} gain list: {} with common gain: {}", b + 1, pyfmt::repr(gainList),
                             pyfmt::str(common));
        // The check is looked up for each board, so a missing check throws on the first board.
        if (!ctx.checks.icGain) throw TypeError("'NoneType' object is not callable");
        if (!ctx.checks.icGain(mode, b, gainList, common).isOk())
            return refuse(ctx, RetCode::ERROR_BF_BEAM, fmt::format("Checking board_{} gain list failed", b + 1));
        if (ctx.logger.enabled(log::DEBUG))
            ctx.logger.debug("Checked  board_{} gain list: {}", b + 1, pyfmt::repr(gainList));
    }
    return RetType();
}

RetType checkBatch(const Value& batch, const BeamEditContext& ctx) {
    // Keys that are not text, or are not an RFMode's name, are skipped, so a batch may carry other
    // entries.
    for (const auto& [key, beams] : batch.asMap()) {
        const EnumMember* member = key.isText() ? enumInfo<RFMode>().byName(key.asText()) : nullptr;
        if (!member) continue;
        const RFMode mode = static_cast<RFMode>(member->value);
        if (!beams.isMap()) throw TypeError("'" + beams.typeName() + "' object has no attribute 'items'");
        for (const auto& [id, entry] : beams.asMap()) {
            // The stored type is compared as a number, and anything not equal to the angle-beam
            // type is checked as per-channel. The beam check's accepted values are dropped,
            // because checkBatch writes nothing.
            if (numberEquals(item(entry, "beam_type"), kBeam)) {
                const Value& config = item(entry, "beam_config");
                if (!ctx.checks.beam) throw TypeError("'NoneType' object is not callable");
                RetType ret = ctx.checks.beam(mode, item(config, "db"), item(config, "theta"), item(config, "phi"));
                if (!ret.isOk()) return ret;
            } else {
                RetType ret = checkChannelConfig(entry, mode, ctx);
                if (!ret.isOk()) return ret;
            }
        }
    }
    return RetType();
}

// Entries edited before a later failure stay edited in `table`, which is why the caller passes a
// copy.
RetType mergeBatch(Value& table, const Value& batch, const BeamEditContext& ctx) {
    for (const auto& [key, beams] : batch.asMap()) {
        const EnumMember* member = key.isText() ? enumInfo<RFMode>().byName(key.asText()) : nullptr;
        if (!member) continue;
        // The mode is passed as a member Value, which editBeam's rfModeOf takes directly.
        const Value mode(static_cast<RFMode>(member->value));
        if (!beams.isMap()) throw TypeError("'" + beams.typeName() + "' object has no attribute 'items'");
        for (const auto& [id, entry] : beams.asMap()) {
            const Value& type = item(entry, "beam_type");
            // The config is read from the key that matches the entry's type. A None value means no
            // config, so a per-channel entry without one keeps its gains, or resets an angle beam.
            const Value& config = item(entry, numberEquals(type, kBeam) ? "beam_config" : "channel_config");
            const Value& description = item(entry, "beam_description");
            const auto given = [](const Value& v) { return v.isNone() ? std::nullopt : std::optional<Value>(v); };
            // The map key is converted to an integer id; editBeam then applies its range check.
            RetType ret = editBeam(table, mode, host::toInt(id), type, given(config), given(description), ctx);
            if (!ret.isOk()) return ret;
        }
    }
    return RetType();
}

void replaceModes(Value& table, const Value& batch) {
    // Both modes are checked before either one is installed, so a bad RX map leaves the table's TX
    // unchanged as well.
    for (RFMode mode : kModes) {
        const Value& beams = item(batch, enumName(mode));
        if (!beams.isMap()) throw TypeError("the " + std::string(enumName(mode)) + " beams must be a map, not '" +
                                            beams.typeName() + "'");
    }
    for (RFMode mode : kModes) table.set(enumName(mode), item(batch, enumName(mode)));
}

}  // namespace orvanta::tables
