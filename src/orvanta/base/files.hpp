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
// The new file takes the mode of the file it replaces (and its owner and
// group where the process may give them); a file made anew gets
// 0666 less the umask. Throws OSError ("[Errno N] ...: 'path'") and leaves
// no temporary behind.
void writeAtomic(const std::string& path, std::string_view content);

// The whole file; OSError when it cannot be read or is no regular file (a
// FIFO, a device or a folder is refused at once, never waited on),
// ValueError when it is larger than `maxBytes`.
std::string readBounded(const std::string& path, std::size_t maxBytes);

}  // namespace orvanta::files
