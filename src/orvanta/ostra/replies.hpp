// The Ostra's replies as its operations read them. Every reply is text
// (in web mode, whatever the host's callback handed back); each reader
// takes it whole and raises the host's own error for what it cannot read,
// as the operations let that error leave them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orvanta/base/value.hpp"
#include "orvanta/base/ver.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::ostra {

// int() of a status reply: decimal integer text (blanks and a sign allowed)
// or a number; ValueError / TypeError in int()'s words otherwise. int() has
// no bound: a number past 64 bits is still read, names no member (`number`
// is nullopt) and is shown whole in a refusal. `shown` is the number as the
// host prints it.
struct StatusCode {
    std::optional<std::int64_t> number;
    std::string shown;
};
StatusCode readStatusCode(const Value& reply);

// "theta,phi": split at every comma, exactly two fields, each float() of its
// text (blanks allowed). ValueError for any other count ("not enough values
// to unpack (expected 2, got 1)", "too many values to unpack (expected 2)")
// or a field that is no number; TypeError for a reply that is no text.
std::pair<double, double> readThetaPhi(const Value& reply);

// The version a version reply names, every number kept.
VER readVersion(const Value& reply);

// The RF mode of a "TDD?" reply: the instrument's IC-mode number as the
// mode of the same name; nullopt for a reply that is no such number (SLEEP
// has no RF mode).
std::optional<CellRFMode> readRFMode(const Value& reply);

}  // namespace orvanta::ostra
