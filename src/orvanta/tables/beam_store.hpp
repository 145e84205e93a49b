// BeamPatternTableManager: the beam table of one device at one frequency and
// antenna kit, in memory and, in local mode, in one JSON file per frequency
// and kit under files/BeamTable. In web mode loading and saving go to the
// caller's callback.
//
// The file is the user's work: it is written whole (temporary file and
// rename), a file of an older layout is kept as a backup before its
// converted form replaces it, and a load that fails leaves no table rather
// than a half-converted one, so no later save can write one over the file.
// Edits are judged on a copy and committed whole; a refused edit or batch
// leaves the table as it was, and so does one holding a value the file
// cannot hold.
//
// Serial numbers and kit names become file names only when they are safe
// names; a store whose names are not has no file and says so.
//
// Scripts reach the store from several threads with the interpreter let go,
// so every operation holds the store's lock; the lock is recursive for
// checks and callbacks that come back into the same store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvanta/base/log.hpp"
#include "orvanta/base/ret_type.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/base/wait.hpp"
#include "orvanta/public/enums.hpp"
#include "orvanta/tables/beam_edit.hpp"
#include "orvanta/tables/beam_table.hpp"

namespace orvanta::tables {

class BeamPatternTableManager {
public:
    // Takes over a load or a save: the map holds its keyword arguments in order.
    using Callback = std::function<RetType(const Value& kwargs)>;

    // `filesDir` is the files folder of the working root at creation (local
    // mode); the table folder stays there when the root changes later.
    // `sharedLock`: the lock of the device whose checks the store calls, used
    // as the store's own, so that the device calling its store and the store
    // calling the device's checks take one lock, in no order that can cross.
    BeamPatternTableManager(std::string sn, std::int64_t devtype, std::int64_t numBeam, BeamLayout layout,
                            BeamChecks checks, bool webMode, const std::string& filesDir,
                            std::shared_ptr<wait::OwnedMutex> sharedLock = nullptr);

    void updateFreq(Value freq, Value dr, Value comdr, Value eledr);
    void updateAAKit(std::string kitName);

    RetType load(Value freq, std::string aakit = "", const Callback& callback = {});
    RetType generateDefaultBeamTableFile();
    // Throws when the ranges cannot give the default.
    void generateDefaultBeam(Value& beam, BeamType type, RFMode mode) const;
    RetType saveToBeamTableFile(const Callback& callback = {}, const std::optional<Value>& newTable = std::nullopt);

    RetType getBeamIdStorage() const;
    // Throws ValueError for a mode that names no RF mode, once a table is there.
    RetType getBeamPattern(const Value& mode, std::int64_t beamId);
    // Hands `use` the beam getBeamPattern would copy out, in place and under
    // the store's lock (so `use` must not keep it), and whether it is unset
    // (the default per-channel beam); OK with no data, or the read's refusal
    // without calling `use`.
    RetType visitBeam(RFMode mode, std::int64_t beamId,
                      const std::function<void(const Value& beam, bool unset)>& use);
    RetType setBeamPattern(const Value& mode, std::int64_t beamId, const Value& beamType,
                           const std::optional<Value>& config = std::nullopt,
                           const std::optional<Value>& description = std::nullopt, bool save = true);
    RetType validateChannelConfig(const Value& config, RFMode mode);
    // Throws ValueError for a filter outside 0 to 3.
    RetType getBatchBeamPattern(std::int64_t modeFilter = 3, const Callback& callback = {});
    // Throws TypeError for a batch that is not a map, ValueError for an
    // option with bits outside the four flags, and the missing-key errors of
    // its entries (the table then unchanged).
    RetType setBatchBeamPattern(const Value& batch, std::int64_t option, const Callback& callback);

    // Attributes, as copies.
    std::optional<Value> beamTable() const;
    std::string path() const;
    Value freq() const;
    std::string aakit() const;
    std::string defaultDir() const { return defaultDir_; }
    const std::string& sn() const { return sn_; }
    std::int64_t devtype() const { return devtype_; }
    std::int64_t numBeam() const { return numBeam_; }
    const BeamLayout& layout() const { return layout_; }
    bool webMode() const { return webMode_; }
    const BeamChecks& checks() const { return checks_; }
    BeamRanges ranges() const;

private:
    BeamEditContext context() const;
    RetType notReady() const;
    // The file-saving failure for a value the table's file cannot hold
    // (text with no UTF-8 form, a number JSON has no word for, bytes), or
    // none, with the text written for it in `text` when asked. Such a value
    // never enters the table: it would fail this save and every later one.
    std::optional<RetType> unsaveable(const Value& v, std::optional<std::string>* text = nullptr) const;
    // `text`: the file's text, when it is made already.
    RetType saveUnlocked(const Callback& callback, const std::optional<Value>& newTable,
                         const std::string* text = nullptr);
    RetType readFile();
    const Value& defaultChannelBeam(RFMode mode);
    // The path of the table of the current frequency and kit, or "" (logged)
    // when the names may not become one.
    std::string tablePath() const;
    // Keeps the old layout's file beside it before its converted form is saved.
    void keepBackup(const std::string& original) const;

    std::shared_ptr<wait::OwnedMutex> lockOwner_;
    wait::OwnedMutex& mutex_;
    log::Logger logger_;
    bool webMode_;
    BeamChecks checks_;
    std::string defaultDir_;
    std::string path_;
    std::string sn_;
    std::int64_t devtype_;
    std::int64_t numBeam_;
    Value freq_;
    BeamRanges ranges_;
    std::string aakit_;
    BeamLayout layout_;
    std::optional<Value> table_;
    // The default per-channel beam of TX and RX, which every beam never set
    // reads as: made on first need from the ranges, dropped when they change.
    std::optional<Value> defaultChannel_[2];
};

}  // namespace orvanta::tables
