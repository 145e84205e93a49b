// The power detector on a serial port. It speaks JSON command objects
// {"CmdId": n, "Data": [argument]}, one per line, and answers each with one
// result line. A link found down before a reading is brought back by
// reopening the port with a reboot, the bring-up and a replay of the
// calibration points the user set, in the order they were first set.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "orvanta/base/wait.hpp"
#include "orvanta/device/device.hpp"

namespace orvanta::detector {

class PD : public device::Device {
public:
    // Command ids of the detector.
    enum CmdId : std::int64_t { kInit = 0, kHwVer = 1, kFwVer = 2, kSn = 3, kVoltage = 4, kPower = 5, kCali = 6 };

    PD(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection);
    explicit PD(RestoreTag t) : Device(t) {}

    void initDevCmd() override;
    RetType instanceInit(bool isCustomCalibration) override;
    RetType reboot() override;

    // The command object text; throws TypeError for an argument with no
    // JSON form.
    std::string genCmd(std::int64_t cmdId, const Value& data = Value(std::string())) const;

    // GHz in; mV and dBm out. A voltage whose data is not a number cannot be
    // scaled: TypeError.
    RetType getVoltageValue(const Value& freq);
    RetType getPowerValue(const Value& freq);
    RetType getPDValue(std::int64_t cmdId, const Value& freq);

    // config: label -> entry, a map (TypeError otherwise, before anything
    // is kept or sent).
    RetType setCaliConfig(const Value& config);
    RetType recoverInitAndCali();
    RetType reCaliConfig();

    // A copy of the cache, labels in the order first set.
    Value caliCache() const;
    void setCaliCache(const Value& cache);

    std::string typeName() const override { return "PD"; }

protected:
    void onConstructed() override;

private:
    RetType recoverLocked();
    // The bring-up and the replay, on a link that is open.
    RetType bringBackLocked();
    // Openings of the serial port so far; nullopt on another kind of link.
    std::optional<std::uint64_t> openings() const;
    // True when the serial port was opened anew since the last bring-up (the
    // connection reopens it by itself when a command finds the adapter gone):
    // the detector behind it restarted and lost its set-up.
    bool restartedSinceBringUp() const;
    // Sends one calibration command already built, logs and returns its result.
    RetType sendCali(const std::string& cmd);

    mutable std::mutex cacheMutex_;
    Value::Map caliCache_;
    // One recovery at a time: a second reader waits and then finds the link up.
    // Held across a recovery's exchanges and logging: taken through wait::lock.
    wait::OwnedMutex linkMutex_;
    // openings() at the last successful bring-up; -1 before one.
    std::atomic<std::int64_t> upAt_{-1};
};

}  // namespace orvanta::detector
