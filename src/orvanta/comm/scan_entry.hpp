// Scan entries: one text per instrument found, "SN,address,dev_type" or
// "SN,address,dev_type,DFU". Every scanner, the service and the host's scan
// function of web mode speak this one grammar; it is read and written here
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvanta/public/enums.hpp"

namespace orvanta::comm {

struct ScanEntry {
    std::string sn;
    std::string address;
    std::int64_t devType = 0;  // 0: the entry names no type
    bool dfu = false;          // in firmware-update mode
    DevInterface interface = DevInterface::LAN;  // the kind of the scanner that found it
    std::string text;          // the entry as found, for results that hand it on
};

// The normal form: fields joined by single commas, no blanks, ",DFU" only
// with the flag.
std::string formatScanEntry(const ScanEntry& entry);

// An instrument's answer made an entry: its serial number, the address it
// was found at and its type field as it answered it, blanks inside kept, so
// that the entry hands on what the instrument said. nullopt where
// readScanEntry refuses the text.
std::optional<ScanEntry> entryFromAnswer(std::string_view sn, std::string_view address, std::string_view typeField);

// Reads an entry as the service keeps it. Blanks around a field go. With
// three or four fields the third is the type, a decimal integer; the flag is
// set only by a fourth field that is exactly "DFU" (any other fourth field,
// an empty one included, leaves it unset). Two, or five and more, fields give
// type 0 and no flag. nullopt for what cannot be an entry at all: no comma,
// an empty serial number or address or one holding a control character, a
// third field of three or four that is no decimal integer.
std::optional<ScanEntry> readScanEntry(std::string_view text);

// A discovery reply: anything on the segment can answer, so beyond
// readScanEntry the reply must have three or four fields, an unsigned
// decimal type, an IPv4 address, and no blank or control character inside
// its fields.
std::optional<ScanEntry> readDiscoveryReply(std::string_view text);

// Dotted-quad IPv4 address text, nothing else.
bool isIPv4Address(std::string_view text);

}  // namespace orvanta::comm
