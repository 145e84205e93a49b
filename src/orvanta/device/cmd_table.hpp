// The command table of a device: private key -> (command, reply kind). Looked
// up on every keyed call, so lookups take a string_view and allocate nothing;
// insertion order is kept for listing and saving.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"

namespace orvanta::device {

struct CmdEntry {
    Value cmd;  // text, or bytes for a binary command
    RspType rsp = RspType::RSP_NONE;
};

class CmdTable;

// A key that remembers its entry in the table it was last looked up in, for
// a keyed call made on every poll: while that table has not changed since,
// the entry is taken without hashing the name again. Owned by one device
// (its operations, and the table's edits, hold the device's lock).
class CmdKey {
public:
    explicit CmdKey(std::string_view name) : name_(name) {}
    std::string_view name() const { return name_; }

private:
    friend class CmdTable;
    std::string_view name_;
    mutable const CmdEntry* entry_ = nullptr;
    mutable std::uint64_t stamp_ = 0;  // the table's stamp when looked up; 0: never
};

class CmdTable {
public:
    // Throws TypeError when cmd is neither text nor bytes.
    void set(std::string key, CmdEntry entry);
    const CmdEntry* find(std::string_view key) const;
    // find(key.name()), kept in `key` until the table changes.
    const CmdEntry* find(const CmdKey& key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // False when the key was not there.
    bool erase(std::string_view key);
    void clear();
    std::size_t size() const { return order_.size(); }
    // Keys in insertion order.
    const std::vector<std::string>& keys() const { return order_; }

    // The lock of the device that owns the table (none for a table of its
    // own): Python edits the table in place while the device's operations
    // read it. Kept when the table is assigned over.
    const std::shared_ptr<wait::OwnedMutex>& guard() const { return guard_; }
    void setGuard(std::shared_ptr<wait::OwnedMutex> g) { guard_ = std::move(g); }
    CmdTable() = default;
    CmdTable(const CmdTable& o) : map_(o.map_), order_(o.order_) {}
    CmdTable& operator=(CmdTable o) {
        map_ = std::move(o.map_);
        order_ = std::move(o.order_);
        restamp();
        return *this;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, CmdEntry, Hash, std::equal_to<>> map_;
    std::vector<std::string> order_;
    std::shared_ptr<wait::OwnedMutex> guard_;
    // Every table, and every change of one, gets a stamp no other table or
    // state ever had, so a key's remembered entry is used only in the state
    // of the table it was found in.
    void restamp();
    std::uint64_t stamp_ = nextStamp();
    static std::uint64_t nextStamp();
};

}  // namespace orvanta::device
