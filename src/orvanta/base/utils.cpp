/*
 * Keeps process-wide settings in one heap State reached through state(): the working root with its
 * files and log directories, and a function tag for log lines. Every string is read and written
 * under the State's mutex, and only the literal-tag shortcut reads an atomic without it. initRoot
 * replaces the three paths together. bareFunctionName trims a compiler signature for getFuncName's
 * fallback.
 */
#include "orvanta/base/utils.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "orvanta/base/errors.hpp"

namespace orvanta::utils {

namespace {

struct State {
    std::mutex mutex;
    std::string funcName;
    // The literal funcName was last set from, if it was (written under the mutex).
    std::atomic<const char*> literal{nullptr};
    std::string root;
    std::string filesDir;
    std::string logDir;
    // Because the error code is passed, a failed current_path gives empty defaults instead of
    // throwing.
    State() {
        std::error_code ec;
        root = std::filesystem::current_path(ec).string();
        filesDir = (std::filesystem::path(root) / "files").string();
        logDir = (std::filesystem::path(root) / "orvanta_log").string();
    }
};

State& state() {
    // Allocated once and never destroyed, so calls made while statics are torn down still find it.
    static auto* s = new State();
    return *s;
}

}  // namespace

bool fromLib() { return true; }

void setFuncName(std::string name) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.funcName = std::move(name);
    // Clearing the literal makes the next setFuncNameLiteral take the lock, even with the tag it
    // set before.
    s.literal.store(nullptr, std::memory_order_release);
}

void setFuncNameLiteral(LiteralTag tag) {
    auto& s = state();
    // The literal last set is the tag until any other is set: a setter that
    // finds it here is ordered before whichever set comes next.
    if (s.literal.load(std::memory_order_acquire) == tag.text()) return;
    std::lock_guard lock(s.mutex);
    s.funcName.assign(tag.text());
    s.literal.store(tag.text(), std::memory_order_release);
}

std::string funcNameTag() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.funcName;
}

std::string getFuncName(std::string_view caller) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (fromLib() && !s.funcName.empty()) return s.funcName;
    }
    return std::string(caller);
}

std::string getFuncName(const std::source_location& loc) {
    return getFuncName(bareFunctionName(loc.function_name()));
}

std::string absolutePath(const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_absolute()) return path;
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return (cwd / p).string();
}

void initRoot(const std::string& path, const std::string& filesDir, const std::string& logDir) {
    if (path.empty()) throw ValueError("Parameter 'path' is required and cannot be None or empty");
    if (filesDir.empty()) throw ValueError("Parameter 'files_dir' is required and cannot be None or empty");
    if (logDir.empty()) throw ValueError("Parameter 'log_dir' is required and cannot be None or empty");
    // All three are checked and resolved before the lock is taken, so a throw leaves the old paths
    // in place, and the three change together.
    std::string r = absolutePath(path), f = absolutePath(filesDir), l = absolutePath(logDir);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.root = std::move(r);
    s.filesDir = std::move(f);
    s.logDir = std::move(l);
}

std::string getRoot() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.root;
}

std::string getFilesDir() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.filesDir;
}

std::string getLogDir() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.logDir;
}

std::string bareFunctionName(std::string_view sig) {
    // "ret ns::Class::name(args) const" -> "name"
    auto paren = sig.find('(');
    // For example, "int *f(int)" keeps "int *f" and has no "::". It becomes "*f" after the last
    // space, then "f" once the '*' is stripped. Without a '(' the whole text is the head.
    std::string_view head = sig.substr(0, paren);
    auto colon = head.rfind("::");
    if (colon != std::string_view::npos) head = head.substr(colon + 2);
    auto space = head.rfind(' ');
    if (space != std::string_view::npos) head = head.substr(space + 1);
    while (!head.empty() && (head.front() == '*' || head.front() == '&')) head.remove_prefix(1);
    return std::string(head);
}

}  // namespace orvanta::utils
