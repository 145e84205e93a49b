// The Ostra: a dual-polarisation beamformer with its own up/down converter,
// whose firmware steers the beams itself. Two polarisations, each with a
// transmit and a receive path; its per-path commands name the path by a
// selector (OstraTMode). Besides Device it is a beam switch controller:
// it keeps a fast-beam table and writes it into the instrument's store.
//
// The object keeps no operating state of its own: every getter asks the
// instrument. What it keeps is its model (limits and ranges), fixed at
// construction from the firmware version it finds then.
//
// Frequencies are kHz, angles degrees, gains dB, in the operations and on
// the wire alike.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvanta/device/constants.hpp"
#include "orvanta/device/device.hpp"
#include "orvanta/fastbeam/controller.hpp"
#include "orvanta/ostra/beam_args.hpp"
#include "orvanta/ostra/enums.hpp"
#include "orvanta/public/enums.hpp"

namespace orvanta::ostra {

namespace limits = ::orvanta::device::constants;

// ---- module constants: gains and their steps ------------------------------------------

// The converter's gain tops out at 30 dB; its attenuation step at 0 dB gain is
// 200, one step a quarter dB.
inline constexpr std::int64_t MAX_UD_GAIN_DB = 30;
inline constexpr std::int64_t MAX_UD_GAIN_STEPS = 200;
// A beamformer IC's gain: a common and an element stage, each from step 13
// (no gain) down to step 3 (full gain), one step half a dB.
inline constexpr std::int64_t MAX_BF_GAIN_DB =
    limits::OSTRA_COM_GAIN_MIN_MAX_DB.second + limits::OSTRA_ELE_GAIN_MIN_MAX_DB.second;
inline constexpr std::int64_t MIN_BF_GAIN_STEPS = 3;
inline constexpr std::int64_t MAX_BF_GAIN_STEPS = 13;
inline constexpr std::int64_t MAX_BF_GAIN_STEP_PER_IC = MAX_BF_GAIN_STEPS - MIN_BF_GAIN_STEPS;

// ---- module maps: keys and values are the members' plain numbers -----------------------

struct NamedNumber {
    const char* key;
    std::int64_t value;
};
// The direction and polarisation keys of a beamformer-IC configuration map.
inline constexpr NamedNumber RF_MODE_MAP[] = {{"tx", static_cast<std::int64_t>(CellRFMode::TX)},
                                              {"rx", static_cast<std::int64_t>(CellRFMode::RX)}};
inline constexpr NamedNumber POL_MAP[] = {{"pol_1", static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1)},
                                          {"pol_2", static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2)}};
// A synthesised polarisation is steered as two beams, the second on POL_2
// turned by this phase offset in degrees.
inline constexpr std::pair<POLARIZATION_TYPE, POLAR_SYNTHESIS> SYNTHESIS_OFFSET[] = {
    {POLARIZATION_TYPE::POL_H, POLAR_SYNTHESIS::FORWARD},
    {POLARIZATION_TYPE::POL_V, POLAR_SYNTHESIS::BACKWARD},
    {POLARIZATION_TYPE::POL_RC, POLAR_SYNTHESIS::RIGHT_HAND_CIRCULAR},
    {POLARIZATION_TYPE::POL_LC, POLAR_SYNTHESIS::LEFT_HAND_CIRCULAR},
};

// ---- path selectors ----------------------------------------------------------------------

// (polarisation number, RF-mode number) -> path; only POL_1/POL_2 with TX/RX have one.
struct TModeRow {
    std::int64_t pol;
    std::int64_t rfMode;
    OstraTMode tmode;
};
inline constexpr TModeRow TMODE_LOOKUP[] = {
    {static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1), static_cast<std::int64_t>(CellRFMode::TX), OstraTMode::TX_A},
    {static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2), static_cast<std::int64_t>(CellRFMode::TX), OstraTMode::TX_B},
    {static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1), static_cast<std::int64_t>(CellRFMode::RX), OstraTMode::RX_A},
    {static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2), static_cast<std::int64_t>(CellRFMode::RX), OstraTMode::RX_B},
};
std::optional<OstraTMode> tmodeOf(std::int64_t pol, std::int64_t rfMode);
// The path of a polarisation and a direction, each converted as the host's
// int() does (a host::IntArg, or a plain value): the conversion's error, or
// ValueError "Invalid combination of polarization and RF mode: pol=..., rf_mode=..."
// naming both as given.
OstraTMode polTRx2TMode(const Value& pol, const Value& rfMode);

// ---- the model: fixed at construction ------------------------------------------------------

struct OstraModel {
    std::int64_t azMax = limits::OSTRA_AZ_MAX_DEG;  // symmetric limits, degrees
    std::int64_t elMax = limits::OSTRA_EL_MAX_DEG;
    double arrayGain = 18.06;                       // dB
    double elementPattern = 0.0;                    // dB
    std::int64_t rfFreqMax = limits::OSTRA_RF_FREQ_MAX_KHZ;
    std::int64_t rfFreqMin = limits::OSTRA_RF_FREQ_MIN_KHZ;
    // The IF range widens on firmware newer than 1.0.0; the LO range is the
    // RF range less the IF range.
    std::int64_t ifFreqMax = 8000000;
    std::int64_t ifFreqMin = 5000000;
    std::int64_t loFreqMax = 0;
    std::int64_t loFreqMin = 0;
    std::int64_t slot = 0;  // carried in every beam-pattern-store line
};

// The refusal text of every operation that external control keeps out.
inline constexpr const char* kExternalControlRefusal =
    "External control is enabled. Operation is not supported while external control is active.";

class Ostra : public device::Device, public fastbeam::BeamSwitchController {
public:
    Ostra(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection);
    explicit Ostra(RestoreTag t);

    void initDevCmd() override;
    std::string typeName() const override { return "Ostra"; }

    const OstraModel& model() const { return model_; }
    OstraModel& model() { return model_; }

    // ---- step conversions (gain.cpp) ------------------------------------------------------
    // dB to steps of the converter IC ("UD", 4 a dB) or of a beamformer IC
    // ("BF", 2 a dB), ties to even, unclamped; ValueError "Unknown IC type: "
    // for any other text, and round()'s errors for a value that is not finite.
    static std::int64_t dB2Step(double dB, std::string_view ic);
    // Degrees to phase steps of 5.625 degrees, ties to even, no wrap.
    static std::int64_t deg2Step(double deg);

    // ---- external control (ostra.cpp) --------------------------------------------------------
    // OK while external control is off; else its refusal, logged.
    RetType validateNotExternalControl() const;

    // ---- LO and RF frequency, status (frequency.cpp) ---------------------------------------
    RetType getSysStatus();
    RetType setLoFreq(std::int64_t loFreq = 21000000);
    RetType getLoFreq();
    RetType getLoStatus();
    RetType setRFFreq(std::int64_t rfFreq = 28000000);
    RetType getRFFreq();
    // {"RF": (min, max), "IF": ..., "LO": ...} of the model; sends nothing.
    RetType getUdRange() const;

    // ---- reference source (reference.cpp) --------------------------------------------------
    RetType setRefSource(std::int64_t source = 0);
    RetType getRefSource();

    // ---- RF mode (rf_mode.cpp) ------------------------------------------------------------
    RetType setRFMode(std::int64_t rfMode);
    RetType getRFMode();

    // ---- converter gain (gain.cpp) -----------------------------------------------------------
    // polar and rfMode convert as the host's int() does (host::IntArg).
    RetType setUdGain(const Value& polar, const Value& rfMode, double gainDb);

    // ---- beam angle read-back and beamformer-IC enable (beam_readback.cpp) ----------------------
    // The applied beam of one path as an AzElAngle of magnitudes (an angle
    // pair object); polar and rfMode as for setUdGain.
    RetType getBeamAngle(const Value& polar, const Value& rfMode);
    RetType setAllBficEnable(const Value& polar, const Value& rfMode, bool enable);

    // ---- fast beam switching: the controller's operations (fast_beam.cpp) ------------------------
    std::shared_ptr<fastbeam::BeamTableKeeper> createBeamPatternMgr() override;
    RetType getFastBeamGain(const Value& rfMode, std::int64_t beamId) override;
    RetType getFastBeamPattern(std::int64_t beamId) override;
    RetType setFastBeamGain(const Value& rfMode, std::int64_t beamId, bool enable, std::int64_t comGain,
                            std::int64_t eleGain) override;
    RetType setFastBeamPatternThetaPhi(std::int64_t beamId, double rfFreq, double theta, double phi) override;
    RetType setFastBeamPatternAzEl(std::int64_t beamId, double rfFreq, double azimuth, double elevation) override;

    // ==== beams, beamformer ICs, detected power, and the fast-beam gate, sync and import ====

    // ---- beam commands (beam_steering.cpp) -------------------------------------------------
    // One "SETBEAM" for one path; theta and phi whole degrees (phi taken
    // modulo 360), the beamformer gain split over the common and element
    // stages. No offset sends 0.
    RetType setThetaPhiBeam(std::int64_t tmode, std::int64_t theta, std::int64_t phi, double gainDb,
                            std::optional<std::int64_t> offset = std::nullopt);
    RetType setAzElBeam(std::int64_t tmode, double azimuth, double elevation, double gainDb,
                        std::optional<std::int64_t> offset = std::nullopt);
    // A beam of POL_1 or POL_2, or a polarisation synthesised from both: the
    // converter gain first (up to 30 dB), the rest on the beamformer.
    RetType setBeamAngle(const Value& polar, const Value& rfMode, const BeamDirection& angle, double gainDb = 0.0);

    // ---- beamformer ICs (bfic_config.cpp) ---------------------------------------------------
    RetType setBficConfig(const BficConfigArg& config);

    // ---- detected power, harmonics, EIRP (power.cpp, harmonic.cpp, eirp.cpp) ----------------
    RetType getAntEleEirpList(std::int64_t tmode);
    RetType getBficPdetList(std::int64_t tmode);
    RetType checkHarmonic(std::int64_t loFreq, std::int64_t ifFreq, std::int64_t bandwidth) const;
    RetType estimateEIRP(const Value& polar);

    // ---- fast beam switching: the gate, the sync and the import (fastbeam_*.cpp) -------------
    // The firmware and FPGA gate of the fast-beam operations: nullopt when
    // both are new enough, else the first check's result.
    std::optional<RetType> fastBeamGate();
    RetType syncFastBeamConfig() override;
    // The two steps of the sync, for a script that runs them itself: no
    // gate, no guard, no store bracket. Each sends its lines (the phase
    // beams; the gain beams of TX, then RX) and answers the first refused.
    RetType syncFastBeamPattern();
    RetType syncFastBeamGain();
    RetType setFastBeamConfig(const PlainMapArg& data);
    // The import's per-entry steps, for a script or a subclass: one entry of
    // the phase section (fbsId text, fbsCfg a map), and one gain section
    // (`key` of `data`) for `mode`. No gate or guard of their own: the
    // setters they call carry them.
    RetType setFastBeamPattern(const Value& fbsId, const Value& fbsCfg);
    RetType setFastBeamGainForMode(RFMode mode, std::string_view key, const Value& data);

protected:
    void onConstructed() override;
    fastbeam::SwitchPort& switchPort() override { return port_; }

private:
    // ---- helpers of the beam, power and fast-beam operations ----
    // A refusal whose text is logged at error level first.
    RetType refuseLogged(RetCode code, std::string message) const;
    std::optional<RetType> checkBeamGain(double gainDb) const;
    RetType sendBeam(std::int64_t tmode, std::int64_t theta, std::int64_t phi, double gainDb, std::int64_t offset,
                     double shownTheta, double shownPhi);
    // One detected-power read-back: `what` names the list in its messages,
    // `item` one value of it.
    RetType readPower(std::string_view key, std::int64_t tmode, std::string_view what, std::string_view item);
    RetType sendStoreLines(const char* key, const std::vector<std::string>& lines);
    // A plan that a record refused: its refusal, logged.
    template <class Plan>
    std::optional<RetType> refusedPlan(Plan& planned) const;
    // A fast-beam getter's record as its map in web mode.
    RetType webForm(RetType got) const;
    std::optional<RetType> gainModeRefusal(const Value& rfMode) const;

    OstraModel model_;
    fastbeam::DeviceSwitchPort port_{*this};
};

}  // namespace orvanta::ostra
