// What the core asks of the host that embeds it, and where the host installs
// each answer. The core runs without any of them (a plain C++ program, the
// fuzz targets): it then logs nothing, no wait is stopped by a signal,
// every failure is described by the core, locks are waited for directly,
// JSON errors read as before CPython 3.13 and the table database's client is
// made by the core. The Python bindings install them all as their first
// module loads (bindings/common/module.cpp and what it calls).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orvanta/base/enum_info.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/log.hpp"
#include "orvanta/base/wait.hpp"

namespace orvanta {

namespace log {
// Where the core's records go: the host's logging.
void setSink(std::shared_ptr<Sink> sink);
// A writer that may take a hand-over whole (log.hpp says when).
void setBatchWriter(BatchWriter writer);
}  // namespace log

namespace base {
// Runs the host's signal handlers when a signal cuts a wait short; true
// stops the call. nullptr removes it.
void setInterruptCheck(InterruptCheck check) noexcept;
// Whether the calling thread's call was stopped, asked before every
// exchange without the interpreter lock. nullptr removes it.
void setStopPendingCheck(StopPendingCheck check) noexcept;
}  // namespace base

namespace wait {
// Lets the host's interpreter run while a thread waits for a lock.
void setHook(Hook hook);
}  // namespace wait

// Describes the host's own exceptions that crossed the core.
void setFailureDescriber(FailureDescriber describer);

class Value;

namespace host {
// The host's call of an enumeration on a value that is neither an integer
// nor one of its members (host::memberNumber): the number of the member the
// call gives, or nullopt; a refusal throws the host's own exception.
using MemberLookup = std::optional<std::int64_t> (*)(const EnumInfo& type, const Value& v);
void setMemberLookup(MemberLookup lookup);

// The host's int() of a text that the core's own reading (ASCII digits)
// does not take: digits and blanks of other scripts, a text the host holds
// as an object. The number; nullopt past 64 bits; a refusal throws the
// host's own exception, in int()'s words.
using IntOfText = std::optional<std::int64_t> (*)(const Value& text);
void setIntOfText(IntOfText reader);
// int(text) by the host's reader: nullopt when there is none (the core's
// reading stands) or past 64 bits (`past64` then says which).
std::optional<std::int64_t> intOfText(const Value& text, bool& past64);
}  // namespace host

namespace json {
// Whether the host's json.loads names a trailing comma (CPython 3.13 on).
void nameTrailingCommas(bool named);
}  // namespace json

namespace db {
class DBQueryer;
}  // namespace db

namespace tables {
// How the table database's adapter gets its client: the bindings load the
// client module by name; without a loader the core's client is made
// directly. A loader throws when the client cannot be had.
using ClientLoader = std::shared_ptr<db::DBQueryer> (*)(const std::string& tableName);
// Makes the table database's client (the bindings load the client module).
void setClientLoader(ClientLoader loader);
}  // namespace tables

}  // namespace orvanta
