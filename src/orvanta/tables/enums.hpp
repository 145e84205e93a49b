// The enumerations the table stores share: the field names of antenna-kit
// records and beam table files, and the option sets of batch beam work.
// Field names are used by member name (they are the keys in files); the
// option sets are used by value.
#pragma once

#include <string_view>

#include "orvanta/base/enum_info.hpp"

namespace orvanta {

// One row per field of an antenna-kit file, in row order: the kit name first.
#define ORVANTA_AAKITFIELD_MEMBERS(X)                                                               \
    X(AAKIT_NAME, 0) X(DEV_TYPE, 1) X(TYPE, 2) X(SPACING, 3) X(STEERING_H, 4) X(STEERING_V, 5) \
    X(OFFSET_TX, 6) X(OFFSET_RX, 7)
ORVANTA_ENUM(AAKitField, ORVANTA_AAKITFIELD_MEMBERS)

// Top-level keys of a beam table file. Python also sees the member `_version`
// ahead of these, whose value is tables::kBeamTableVersion.
#define ORVANTA_BTFIELD_MEMBERS(X) \
    X(VERSION, 0) X(SN, 1) X(DEV_TYPE, 2) X(FREQ, 3) X(AAKIT_NAME, 4) X(TX, 5) X(RX, 6)
ORVANTA_ENUM(BTField, ORVANTA_BTFIELD_MEMBERS)

// Keys inside one beam entry; "board_" and "channel_" are prefixes that a
// number follows.
#define ORVANTA_BTBEAMFIELD_MEMBERS(X)                                                            \
    X(beam_description, 0) X(beam_type, 1) X(beam_config, 2) X(db, 3) X(theta, 4) X(phi, 5)    \
    X(channel_config, 6) X(board_, 7) X(common_db, 8) X(channel_, 9) X(sw, 10) X(deg, 11)
ORVANTA_ENUM(BTBeamField, ORVANTA_BTBEAMFIELD_MEMBERS)

#define ORVANTA_BTMODEFILTER_MEMBERS(X) X(TX, 1) X(RX, 2) X(ALL, 3)
ORVANTA_FLAG_ENUM(BTModeFilter, ORVANTA_BTMODEFILTER_MEMBERS)

// UI_IMPORT is VALIDATE under a second name; the other UI_ presets are
// members of their own with combined values.
#define ORVANTA_BTSETOPTION_MEMBERS(X)                                                       \
    X(VALIDATE, 1) X(GET, 2) X(SAVE, 4) X(REPLACE_ALL, 8) X(UI_IMPORT, 1) X(UI_EXPORT, 3) \
    X(UI_SAVE_UPSERT, 5) X(UI_SAVE_REPLACE, 13)
ORVANTA_FLAG_ENUM(BTSetOption, ORVANTA_BTSETOPTION_MEMBERS)

namespace tables {

// The beam table format this library writes; a file's VERSION entry is "v"
// followed by it.
inline constexpr std::string_view kBeamTableVersion = "2.0.0";

}  // namespace tables

}  // namespace orvanta
