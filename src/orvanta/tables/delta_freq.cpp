/*
 * Finds "<sn>.csv" inside the files directory taken at construction, reads at most
 * kMaxDeltaFileBytes of it and passes the text to readDeltaTable. A value it finds goes into the
 * atomic deltaFreq_, which getUDDeltaFreq returns. A missing file or missing value gives WARNING
 * and an exception gives ERROR; in both cases the stored value stays as it was.
 */
#include "orvanta/tables/delta_freq.hpp"

#include <filesystem>

#include "orvanta/base/files.hpp"
#include "orvanta/base/utils.hpp"

namespace orvanta::tables {

namespace {

constexpr const char* kNoFile = "Delta csv not exist, skip it";
constexpr const char* kNoValue = "No delta freq info, skip it";
constexpr const char* kFailed = "Exception while delta csv parsing";

}  // namespace

UDDeltaFreqTableManager::UDDeltaFreqTableManager(std::string sn)
    : sn_(std::move(sn)), defaultDir_(utils::getFilesDir()) {}

RetType UDDeltaFreqTableManager::parse() {
    // A serial that could name a file outside the files directory, or
    // another file than its own, has no delta file there.
    std::optional<std::string> path = files::pathInside(defaultDir_, sn_ + ".csv");
    // With an error_code, exists reports failure as false instead of throwing, so a path it cannot
    // check counts as missing.
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) {
        logger_.warning("{}", kNoFile);
        return RetType(RetCode::WARNING, kNoFile);
    }
    logger_.info("Delta csv path: {}", *path);
    try {
        // Errors from both reading the file and parsing it are caught below.
        std::optional<std::int64_t> delta = readDeltaTable(files::readBounded(*path, kMaxDeltaFileBytes), sn_);
        if (!delta) {
            logger_.warning("{}", kNoValue);
            return RetType(RetCode::WARNING, kNoValue);
        }
        deltaFreq_.store(*delta);
        logger_.info("Update delta freq to {}", *delta);
        return RetType();
    } catch (const std::exception& e) {
        logger_.exception(kFailed, e);
        return RetType(RetCode::ERROR, kFailed);
    }
}

RetType UDDeltaFreqTableManager::getUDDeltaFreq() const { return RetType::ok(Value(deltaFreq_.load())); }

}  // namespace orvanta::tables
