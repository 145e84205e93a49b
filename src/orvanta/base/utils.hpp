// Process-wide state: the working root with its files and log directories,
// and the function tag that long device operations put in front of log lines.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace orvanta::utils {

// True for the built library (always, here).
bool fromLib();

void setFuncName(std::string name);
// A tag the library names by a literal: copied into the tag's own storage,
// which operations made on every poll set without making a string first.
void setFuncName(const char* name);
// The tag as set, possibly empty.
std::string funcNameTag();
// The tag when one is set; otherwise `caller`, the calling function's name.
std::string getFuncName(std::string_view caller);
// C++ callers: the tag, or the name of the function that called.
std::string getFuncName(const std::source_location& loc = std::source_location::current());

// Throws ValueError naming the first empty argument; stores absolute paths
// (relative ones joined to the current directory, nothing normalised).
void initRoot(const std::string& path, const std::string& filesDir, const std::string& logDir);
std::string getRoot();
std::string getFilesDir();
std::string getLogDir();

// Absolute form of a path, as os.path.abspath-free joining: cwd + "/" + path.
std::string absolutePath(const std::string& path);

// Bare function name out of a compiler's function signature.
std::string bareFunctionName(std::string_view signature);

}  // namespace orvanta::utils
