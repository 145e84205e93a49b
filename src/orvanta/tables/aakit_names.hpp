// Names of antenna kits: the time stamp that custom kit names end in, and the
// kit files of a folder.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::tables {

// "YYYYMMDDhhmmssCC" (CC: hundredths, truncated) and the local zone's offset
// "+hhmm"/"-hhmm" at moment `t`.
std::string kitTimeStamp(std::chrono::system_clock::time_point t);

// `base` + "_" + the stamp of `t`.
std::string kitFullName(std::string_view base, std::chrono::system_clock::time_point t);

// True when `text` is such a stamp; the hundredths are not examined.
bool isKitTimeStamp(std::string_view text);

// A custom kit name of the current form: its text after the last "_" is a stamp.
bool hasStampedForm(std::string_view name);

// "AAKIT_<name>.csv" for a kit name.
std::string kitFileName(std::string_view name);

// The paths ("<dir>/<entry>") of the entries of `dir` named "AAKIT_*.csv",
// case counting, sorted by byte; empty when the folder cannot be read.
std::vector<std::string> listKitFiles(const std::string& dir);

}  // namespace orvanta::tables
