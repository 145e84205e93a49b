// AAKitTableManager: the antenna-array kits usable with one device, kept in
// memory by kit name, one file per kit in the files folder, and the kit
// selected for beam steering.
//
// Kit names become file names: every path is built from a name that passed
// files::isSafeName and lies inside the files folder. Official kits (TYPE
// other than 1) are never deleted and never overwritten with other content,
// whatever `check` says. Files are written whole; a rename writes the new
// file before it removes the old one.
//
// The store is reached from several Python threads with the interpreter let
// go, so every operation holds the store's lock. The bindings let go of the
// interpreter before any operation takes it, so a callback or log record
// that takes the interpreter while the lock is held cannot deadlock; the
// lock is recursive for callbacks that come back into the same store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"

namespace orvanta::tables {

class AAKitTableManager {
public:
    // Supplies a whole kit table: (device type, channel count, accepted device types).
    using KitListCallback =
        std::function<RetType(std::int64_t devtype, std::int64_t totalCh, const std::vector<std::int64_t>& supportDevs)>;
    // Takes over a save or a deletion; the payload map holds its keyword arguments.
    using FileCallback = std::function<RetType(const Value& payload)>;

    AAKitTableManager(std::int64_t devtype, std::int64_t totalCh, std::string path = "files/", std::int64_t numPolar = 1,
                      std::vector<std::int64_t> supportDevs = {}, bool webMode = false);

    RetType parse();
    RetType selectAAKit(const std::string& kitName);
    RetType getAAKitList(bool forceRefresh = false, const KitListCallback& callback = {});
    RetType getAAKitInfo(const std::optional<std::string>& kitName = std::nullopt, bool local = false);
    // Hands the selected kit's record to `use` under the store's lock, without
    // a copy; answers and logs as getAAKitInfo() when no kit is selected.
    // Whatever `use` throws reaches the caller.
    RetType withSelectedKit(const std::function<void(const Value& kit)>& use);
    RetType setAAKitInfo(const std::string& kitName, const Value& spacing, const Value& steeringH,
                         const Value& steeringV, const Value& offsetTx, const Value& offsetRx,
                         std::int64_t custom = 1, const FileCallback& callback = {},
                         std::optional<std::int64_t> devType = std::nullopt,
                         const std::optional<std::string>& newKitName = std::nullopt);
    RetType deleteAAKitInfo(const std::string& kitName, const FileCallback& callback = {}, bool check = true);
    RetType saveAAKitFile(const std::optional<std::string>& kitName = std::nullopt, const FileCallback& callback = {},
                          bool check = true, const std::optional<Value>& context = std::nullopt);
    RetType renameAAKit(const std::string& oldName, const std::string& newName, const FileCallback& callback = {});
    // Throws for a field without a length or a field name without a limit.
    bool checkAAKitField(const std::string& fieldName, const Value& field);
    static bool checkAAKitTimeFormat(std::string_view timeStr);
    std::string computeAAKitFullName(std::string_view kitName);
    std::vector<std::string> getAAKitTablePath() const;

    // Attributes, as copies.
    std::string selectedName() const;
    Value table() const;
    Value fieldLimit() const;
    std::int64_t numPolarization() const { return numPolar_; }
    std::optional<std::string> defaultDir() const { return defaultDir_; }

private:
    // The file of a kit, or nullopt (logged) for a name that may not become one.
    std::optional<std::string> kitPath(const std::string& name) const;
    std::string requireDir() const;
    RetType refuse(const std::string& message) const;
    // The selected kit's record, or the failure getAAKitInfo() answers; the lock is held.
    RetType selectedRecord(const Value*& record) const;
    std::vector<std::string> listedNames();
    // A full name that no kit of the table or the folder has yet.
    std::string freshFullName(std::string_view kitName);
    void loadFile(const std::string& path, Value& table);
    void migrate(const std::string& oldName, const std::string& path, Value& table);
    // Writes `record` as the kit `name`; refuses to replace an official kit's
    // file with other content.
    std::optional<RetType> writeLocal(const std::string& name, const Value& record);
    // True when the file at `path` holds an official kit (or cannot be read).
    bool officialOnDisk(const std::string& path) const;
    // The deletion's refusals for a kit that is not listed or not custom.
    std::optional<RetType> deleteCheck(const std::string& kitName);
    RetType saveUnlocked(const std::optional<std::string>& kitName, const FileCallback& callback, bool check,
                         const std::optional<Value>& context);
    RetType deleteUnlocked(const std::string& kitName, const FileCallback& callback, bool check);

    // Held across its logging and the callers' callbacks: taken through
    // wait::lock, so a thread parked for good with it is never waited for.
    mutable wait::OwnedMutex mutex_;
    log::Logger logger_;
    std::int64_t devtype_;
    std::int64_t numPolar_;
    std::vector<std::int64_t> supportDevs_;
    std::int64_t totalCh_;
    std::string selected_;
    bool webMode_;
    Value table_ = Value::map();
    std::optional<std::string> defaultDir_;
    Value fieldLimit_ = Value::map();
};

}  // namespace orvanta::tables
