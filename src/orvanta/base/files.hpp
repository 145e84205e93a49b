// Files whose names come from outside (serial numbers, kit names) and files
// that must never be left half-written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::files {

// A name that may become (part of) a file name: not empty, and free of path
// separators, "..", NUL and the glob characters * ? [ ], so it can neither
// leave its folder nor match other files.
bool isSafeName(std::string_view name);

// folder + "/" + name when `name` is safe and the path, with links resolved
// as far as they exist, lies directly inside `folder`; nullopt otherwise.
std::optional<std::string> pathInside(const std::string& folder, std::string_view name);

// Writes `content` to a temporary file in the same folder and renames it
// over `path`, so readers see the old file or the new one, never a part.
// Throws OSError ("[Errno N] ...: 'path'") and leaves no temporary behind.
void writeAtomic(const std::string& path, std::string_view content);

// The whole file; OSError when it cannot be read, ValueError when it is
// larger than `maxBytes`.
std::string readBounded(const std::string& path, std::size_t maxBytes);

}  // namespace orvanta::files
