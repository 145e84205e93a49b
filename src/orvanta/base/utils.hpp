// Process-wide state: the working root with its files and log directories,
// and the function tag that long device operations put in front of log lines.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace orvanta::utils {

// True for the built library (always, here).
bool fromLib();

void setFuncName(std::string name);

// A tag named by a string literal, checked when compiled (nothing else
// converts), so it outlives every call.
class LiteralTag {
public:
    template <std::size_t N>
    consteval LiteralTag(const char (&text)[N]) : text_(text) {}
    const char* text() const { return text_; }

private:
    const char* text_;
};
// The same for a literal tag: an operation that sets its tag on every call
// takes no lock while the tag it last set is still the one held.
void setFuncNameLiteral(LiteralTag tag);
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
