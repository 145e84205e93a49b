// FPGA image files. A plain image (".bin") is the image alone. A header-
// carrying image (".qbin") starts with three big-endian u32 fields (header
// length, image length, image offset), a reserved word, two HMAC-SHA-256
// tags (of the header region and of the image), then from offset 80 a
// NUL-padded JSON header; the image lies where the offset says. Regions that
// reach past the end of the file are cut there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/value.hpp"

namespace orvanta::fpga {

inline constexpr std::size_t kTagSize = 32;
inline constexpr std::size_t kHeaderOffset = 16 + 2 * kTagSize;  // 80
// A header-carrying image is read whole into memory: larger files are refused.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{256} << 20;

// The last suffix of the path's file name, in ASCII lower case ("" when the
// name has none: no dot, a leading dot only, or a dot at the end).
std::string imageSuffix(std::string_view path);
inline bool isQbinPath(std::string_view path) { return imageSuffix(path) == ".qbin"; }

// Where a header-carrying file keeps its parts; the views point into the
// file's bytes. Throws ValueError when the file is too short for the fixed
// fields.
struct QbinLayout {
    std::uint32_t headerLength = 0;
    std::uint32_t imageLength = 0;
    std::uint32_t imageStart = 0;
    std::string_view headerTag;
    std::string_view imageTag;
    std::string_view headerBytes;
    std::string_view image;
};
QbinLayout qbinLayout(std::string_view file);

// The JSON header and the device types it names. Throws (ValueError,
// TypeError) for a header that is not UTF-8 JSON text of an object, or
// whose device types cannot be sorted or read as integers.
struct QbinHeader {
    Value json;
    // nullopt when neither "DEV_TYPE" (when true) nor "dev_type" names one.
    std::optional<std::string> devtypeDigits;
    std::vector<std::int64_t> deviceTypes;
};
QbinHeader readQbinHeader(std::string_view headerBytes);

}  // namespace orvanta::fpga
