// Lumo: the base class of the beamformer family. The models (Pellin, Mirel,
// Sarn and the Vornet cells) derive from it and set the layout after its
// construction.
//
// One class, its operations spread by area over the files of this folder:
//   lumo.cpp          construction, layout, command table, bring-up, identity
//   lumo_tables.cpp   calibration and antenna-kit table loading, kit choice
//   lumo_tc.cpp       temperature compensation and temperature read-back
//   lumo_freq.cpp     operating frequency and RF mode
//   lumo_log.cpp      device log export
//   lumo_engine.cpp   the gain and phase engine: a conversion planned, then
//                     sent (its device-independent arithmetic in
//                     engine_arithmetic.cpp)
//   lumo_gains.cpp    the per-IC gain check and the gain setters on the engine
//   lumo_addressing.cpp board and channel addressing, phase quantisation
//   lumo_gain_checks.cpp the gain range checks
//   lumo_chain_lines.cpp the chain command lines and their answers
//   lumo_channel_writes.cpp raw field writes and channel switches
//   lumo_beam.cpp     steering by angle, the phase matrix, the beam check,
//                     read-back
//   lumo_beam_table.cpp the beam table's loading and synchronisation, fast
//                     parallel mode
// Later areas (frequency and RF mode, channel control, the gain/phase
// engine, beam steering) add their own file and their block below.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "orvanta/device/device.hpp"
#include "orvanta/lumo/enums.hpp"
#include "orvanta/lumo/layout.hpp"
#include "orvanta/lumo/lumo_engine.hpp"
#include "orvanta/public/ic_mode.hpp"
#include "orvanta/tables/aakit_store.hpp"
#include "orvanta/tables/beam_store.hpp"
#include "orvanta/tables/calibration.hpp"

namespace orvanta::lumo {

// An IC mode, or the failed result of the query that should have given it
// (no RF mode set; an edition's slot query refused).
struct ICModeResult {
    ICMode mode = ICMode::STANDBY;
    std::optional<RetType> failure;
    bool ok() const { return !failure.has_value(); }
};

// What setBeamAngle is asked: the base's parameters, and the slots an
// edition with slots steers (none on the base, which ignores them).
struct BeamAngleRequest {
    Value gainDb;
    Value theta;
    Value phi;
    Value polar = Value(POLARIZATION::DUAL);
    Value mode;
    std::optional<Value> slots;
};

class Lumo : public device::Device {
public:
    Lumo(std::string sn, std::string address, std::int64_t devtype, std::shared_ptr<comm::DevConnection> connection,
         DevInterface devinterface = DevInterface::LAN);
    explicit Lumo(RestoreTag t);
    ~Lumo() override;

    std::string typeName() const override { return "Lumo"; }

    // ---- construction, layout (lumo.cpp) ------------------------------------
    void initDevCmd() override;
    // Logs the class, then asks the firmware version (kept when the query
    // answers OK; logged either way).
    void onConstructed() override;
    // (boards, ICs per board, channels per IC), logged.
    std::tuple<std::int64_t, std::int64_t, std::int64_t> getRFLayout() const;
    RetType getBoardCount() const;
    RetType getChannelCount(bool inBoard = false) const;
    // Boards x ICs per board x channels per IC; OverflowError past 64 bits.
    std::int64_t totalChannels() const;
    // Why the layout is too large to serve (more than kMaxLayoutChannels
    // boards, ICs or channels, by the board counts or by _chain_ic_map, or
    // more chains), or nullopt. Operations that make something per channel
    // refuse such a layout before they send or make anything.
    std::optional<std::string> layoutTooLarge() const;
    // The channels the walk over _chain_ic_map visits (a negative entry
    // visits none); OverflowError past 64 bits.
    std::int64_t mappedChannels() const;

    // ---- bring-up (lumo.cpp) --------------------------------------------------
    RetType instanceInit(bool isCustomCalibration) override;
    // The beamformer initialisation; editions with slots send their own for
    // the slots given (the base has none and ignores them).
    virtual RetType initBF(const std::optional<Value>& slots = std::nullopt);
    // Both trees with every leaf 0 (chains of _chain_ic_map, one polarisation
    // level on dual-polarisation models).
    Value buildConfigTree() const;

    // ---- identity (lumo.cpp) --------------------------------------------------
    RetType queryHWVer() override;
    RetType queryMAC();

    // ---- tables (lumo_tables.cpp) -------------------------------------------
    RetType loadCalibrationTable(bool forceLoad = false);
    RetType loadAAKitTable(bool preLoad = false);
    RetType selectAAKit(const std::string& kitName);
    // Sets every channel slot of one field subtree (chains of the device's
    // map, its channel count) to `data`.
    void fillConfigData(Value& config, const Value& data) const;
    // The default kit of dual-polarisation models; the base has none.
    virtual RetType constructDefaultAAKit();

    // ---- temperature compensation (lumo_tc.cpp) ----------------------------
    void constructDefaultTC(const Value& perIcConfig);
    RetType queryTCEnable();
    // Throws (ValueError, IndexError, TypeError) for a reply that does not
    // fill the configuration; nothing is stored then.
    RetType queryTCConfig();
    RetType checkTCConfig();
    RetType setTCChainConfig(std::int64_t chainIdx);
    // The temperature ADC value of every IC, chain by chain. Throws for a
    // reply that cannot be read.
    RetType getTemperatureADC();

    // ---- operating frequency and RF mode (lumo_freq.cpp) --------------------
    // `freq`: GHz, an integer or a float, kept as given.
    virtual RetType setOperatingFreq(const Value& freq);
    RetType getOperatingFreq() const { return RetType::ok(freq_); }
    // The calibration store's frequency list (raises AttributeError without a store).
    virtual RetType getFrequencyList();
    // Keeps the beam pattern store in step with the frequency and the kit
    // (lumo_beam_table.cpp): made on first use, loaded when forced, and with
    // `syncToDev` every beam written into the device and the file saved.
    virtual RetType loadBeamPatternTable(bool syncToDev = false, bool forceLoad = false);
    // `mode`: an RFMode or CellRFMode member, or an integer; `slots`: a list or none.
    virtual RetType setRFMode(const Value& mode, const std::optional<Value>& slots = std::nullopt);
    virtual RetType getRFMode();
    // The IC mode of the same name as `mode` (none: the stored mode); the
    // failed getRFMode result when no mode is given and none is stored. An
    // edition with slots reads the mode of the slot `slotBit` names; the
    // base has one mode and ignores it.
    virtual ICModeResult getICRFMode(const Value& mode = Value(),
                                     std::optional<std::int64_t> slotBit = std::nullopt);
    // The slot mask of the models with slots; the base has none.
    virtual Value convertDictToList(const Value& slots);

    // ---- device log export (lumo_log.cpp) -------------------------------------
    RetType exportDevLog(const std::string& exportFolder = ".");

    // ---- gain and phase engine (lumo_engine.cpp; gains: lumo_gains.cpp) ----
    // Turns the requested channel settings of `mode` (TX or RX) into register
    // steps and sends them chain by chain. Beam ID 0 without a list converts
    // the mode's _ui_config and mirrors each chain's steps into _dev_config
    // once the device took them; a beam ID of 1 or more stores
    // `refConfigList` (one configuration per beam of the group). The PHASE
    // values of the configurations given become the corrected phases.
    RetType setDeviceControl(ICMode mode, std::int64_t beamID = 0, Value* refConfigList = nullptr) {
        EngineGroup group;
        group.trees = refConfigList;
        return setDeviceControl(mode, beamID, group);
    }
    // What the engine is asked to convert: the group's configurations as
    // trees (none: the current one), or held flat by a beam-table sync, with
    // the trees made only for an engine that reads trees.
    struct EngineGroup {
        Value* trees = nullptr;
        std::vector<FlatConfig>* flat = nullptr;  // the engine may take them once converted
        std::function<Value()> makeTrees;
        FlatGroupMemo* memo = nullptr;
    };
    // The engine entry every operation of the class runs the engine through
    // (steering, the beam-table sync, the gain setters): the group planned
    // (planDeviceControl), then the plan sent (sendPlan).
    RetType setDeviceControl(ICMode mode, std::int64_t beamID, EngineGroup& group);
    // The group converted into each chain's lines, nothing sent: the records
    // made meanwhile are in the plan, an exception raised on the way too.
    EnginePlan planDeviceControl(ICMode mode, std::int64_t beamID, EngineGroup& group);
    // The one loop that sends a plan: each chain's lines after the records
    // made before them, the mirror taken once the device took them; a
    // refused line ends it as the engine ends a refused chain (chainFailed),
    // the records after it dropped; then the plan's ending.
    RetType sendPlan(EnginePlan& plan);
    // The entry of `_ui_config` for `modeName` as a flat configuration, when
    // every value the engine reads is there and of a kind it takes.
    std::optional<FlatConfig> flatRequest(const std::string& modeName) const;
    // Whether the gains of one IC fit its board's calibrated ranges; OK
    // carries `gain`. `mode`: an RFMode or CellRFMode member; `userComGain`
    // and `polar`: none or a number / POLARIZATION member or number.
    RetType checkIcChannelGain(const Value& mode, std::int64_t boardIdx, const Value& gain,
                               const Value& userComGain = Value(), const Value& polar = Value());
    // The common start of the gain setters: the current modes and the
    // _ui_config subtrees `polar` selects (copies in the result's data).
    RetType setChannelParam(const Value& polar);
    // Sets (and sends, unless held back) the gains of one IC, or of every
    // board's IC with board 0. A refused call changes nothing.
    RetType setIcChannelGain(std::int64_t board, const Value& chGain, const Value& commonGain = Value(),
                             const Value& polar = Value(POLARIZATION::DUAL), bool applySetting = true);
    // Sets (and sends, unless held back) the gain and phase of one channel,
    // or of every channel with channel 0 (taking them from the front of the
    // lists, which lose what was taken). A refused call changes nothing.
    RetType setChannelGainPhase(std::int64_t channel, Value& gainDb, Value& phaseDeg,
                                const Value& polar = Value(POLARIZATION::DUAL), std::int64_t board = -1,
                                bool applySetting = true);

    // ---- channel control (lumo_addressing.cpp, lumo_gain_checks.cpp,
    // lumo_chain_lines.cpp, lumo_channel_writes.cpp) ------------------------------
    // (chain index, IC index) of a 1-based board: its IC position
    // board x ICs per board - 1 placed on _chain_ic_map; a position beyond the
    // layout gives (0, 0). Nothing is refused here (a position past any
    // integer raises OverflowError).
    std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board) const;
    // (chain index, IC index, channel index) of a 1-based channel counted over
    // the board, or over the device with board -1. A channel beyond the
    // device's count wraps, with a warning; nothing is refused here (a
    // position past any integer raises OverflowError).
    std::tuple<std::int64_t, std::int64_t, std::int64_t> convertChainICCh(std::int64_t channel,
                                                                          std::int64_t board) const;
    // `deg` (an integer or a float) rounded to 0.1 degree and wrapped into
    // [0, 360); with `divide`, snapped to the nearest multiple of `step`
    // (halves up), an integer. A step below 1 gives 0 with a warning.
    Value phaseDegShift(const Value& deg, std::int64_t step = 5, bool divide = true) const;
    // The snapped phase of a double; nullopt (after the warning) for a step
    // below 1. Throws ValueError for a phase that is not finite.
    std::optional<std::int64_t> quantisePhase(double deg, std::int64_t step = 5) const;
    // The gain checks: OK with nothing else, or ERROR_BF_GAIN with its
    // message (logged). `mode` is handed to the store's getDR as it is. They
    // run with a custom calibration too, on the tables in hand.
    RetType checkDR(std::optional<std::int64_t> mode, double gain, std::optional<POLARIZATION> polar = std::nullopt);
    RetType checkCommonGain(RFMode mode, std::int64_t boardIdx, double userComGain,
                            std::optional<POLARIZATION> polar = std::nullopt);
    // The same check against the board's common-gain range `com` (what the
    // store's getBoardCOMDR answered), for a caller that already holds it.
    RetType checkCommonGainIn(const Value& com, std::int64_t boardIdx, double userComGain,
                              std::optional<POLARIZATION> polar = std::nullopt);
    // The same check against one range already picked from it (none: the
    // board had no range of the polarisation asked for).
    RetType checkCommonGainRange(const Value* range, std::int64_t boardIdx, double userComGain);
    // `gain`: the element gains of one IC, a list of numbers.
    RetType checkELEDR(double eleLimit, const Value& gain, bool withComGain) const;
    // Sends the line(s) of one chain: the current configuration (beam id 0)
    // from `configList`, or from the mirror when that is empty; or, for a
    // beam id above 0, the beam-store lines of the group starting there.
    // `mode` is an enumeration member (an _ICMode one from the engine): its
    // name picks the mirror's entry, its value goes into the header. OK when
    // every line is answered 0; the first refusal is ERROR_BF_BEAM naming its
    // line. A value that is no number refuses the chain before anything is sent.
    RetType setChainConfig(const Value& mode, std::int64_t chainIdx, std::int64_t beamId = 0,
                           const Value& configList = Value::list());
    RetType setChainConfig(ICMode mode, std::int64_t chainIdx, std::int64_t beamId = 0,
                           const Value& configList = Value::list()) {
        return setChainConfig(Value(mode), chainIdx, beamId, configList);
    }
    // A tree's value as a chain line carries it: an integer, a truth value's
    // number, a finite real's integer part; none for anything else.
    static std::optional<std::int64_t> lineInteger(const Value& v);
    // A raw value for one field of one channel (or, for COM_STEP, one IC)
    // written into both trees of the current RF mode, then the chain's line
    // sent from the mirror. DISABLE with channel 0 writes every channel and
    // sends every chain. A board outside the layout (other than -1), a
    // negative channel or a value that is no number is refused before
    // anything is written; single-polarisation trees only.
    virtual RetType writeDevConfig(std::int64_t board, std::int64_t channel, ChField field, const Value& value);
    RetType switchChannel(std::int64_t channel, bool disable, std::int64_t board = -1);
    // The DISABLE lists of one chain (1-based) of the mirror; `polar` (none,
    // or a POLARIZATION member or number) is required on dual-polarisation models.
    RetType getChannelSwitch(const Value& mode, const Value& polar = Value(), std::int64_t chain = 1) const;
    RetType setChannelPhaseStep(std::int64_t channel, std::int64_t phaseStep, std::int64_t board = -1);
    RetType setChannelGainStep(std::int64_t channel, std::int64_t gainStep, std::int64_t board = -1);
    RetType setComGainStep(std::int64_t gainStep, std::int64_t board = -1);

    // ---- beam steering (lumo_beam.cpp) and beam tables (lumo_beam_table.cpp) ----
    // The unbounded phase (degrees) of every element for a direction, shaped
    // as the PHASE field: chains, ICs, the IC's whole rows in row-major order.
    RetType convertAngleToPhaseMatrix(const Value& theta, const Value& phi);
    // The phases of a direction, flat: chain by chain and IC by IC, `perIc`
    // phases each (whole rows only). Logs and fails as
    // _convertAngleToPhaseMatrix does; the tree is that routine's result.
    struct PhaseMatrix {
        std::vector<double> phases;
        std::size_t perIc = 0;
    };
    RetType phaseMatrix(const Value& theta, const Value& phi, PhaseMatrix& out);
    Value phaseMatrixTree(const PhaseMatrix& flat) const;
    // _convertAngleToPhaseMatrix's result with its payload kept flat: a
    // RealGroups of the chains, each of its ICs' phases, for callers that
    // read the numbers (Python's nested lists are made from it directly).
    RetType phaseMatrixFlat(const Value& theta, const Value& phi);
    // Whether a beam may be steered: state, kit limit, gain range; OK carries
    // (gain, theta, phi normalised). `mode` is handed to the gain check.
    RetType checkBeam(const Value& mode, const Value& gainDb, const Value& theta, const Value& phi,
                      std::optional<POLARIZATION> polar);
    // One list per IC (chain order, then IC index) of the current mode's
    // gains (floats) or phases (on the 5-degree grid) in _ui_config. `polar`
    // (none, a POLARIZATION member or number) picks one polarisation on
    // dual-polarisation models.
    RetType getBeamGainList(const Value& polar = Value(POLARIZATION::DUAL));
    RetType getBeamPhaseList(const Value& polar = Value(POLARIZATION::DUAL));
    virtual RetType getFastParallelMode();
    // Switching on writes the whole beam table into the device first.
    virtual RetType setFastParallelMode(bool toEnable);
    // Points every element at (theta, phi) with one gain through _ui_config
    // and the engine. `polar` counts on dual-polarisation models only;
    // `mode`: an RF mode member or its number, none for the current mode.
    // An edition overrides the request form (a subclass overriding it adds
    // `using Lumo::setBeamAngle;` to keep this one visible).
    RetType setBeamAngle(const Value& gainDb, const Value& theta, const Value& phi,
                         const Value& polar = Value(POLARIZATION::DUAL), const Value& mode = Value()) {
        return setBeamAngle(BeamAngleRequest{gainDb, theta, phi, polar, mode, std::nullopt});
    }
    virtual RetType setBeamAngle(const BeamAngleRequest& request);
    // Writes the stored beams beamId .. beamId + step - 1 of `mode` into the
    // device's beam-store slot of the group. Values of the table are turned
    // into numbers first ("sw" an integer); a beam that has none is refused
    // with ERROR_BF_BEAM_FILE before anything is sent.
    RetType syncBeamPatternTable(RFMode mode, std::int64_t beamId, std::int64_t step);
    // The device's answer to a fast-parallel setter as a failure, or nullopt
    // when it took the command.
    static std::optional<RetType> showErrorMsg(const RetType& ret, const std::string& funcMsg);

    // ---- state ----------------------------------------------------------------
    const std::shared_ptr<tables::CalibrationTableManager>& caliMgt() const { return caliMgt_; }
    const std::shared_ptr<tables::AAKitTableManager>& aakitMgt() const { return aakitMgt_; }
    // The beam pattern store, made by the first beam-table load.
    const std::shared_ptr<tables::BeamPatternTableManager>& beamMgt() const { return beamMgt_; }
    void setBeamMgt(std::shared_ptr<tables::BeamPatternTableManager> b) { beamMgt_ = std::move(b); }
    // Device type numbers whose kit files this device accepts, in order.
    const std::vector<std::int64_t>& supportDevTypes() const { return supportDevTypes_; }
    void setSupportDevTypes(std::vector<std::int64_t> t) { supportDevTypes_ = std::move(t); }
    // GHz, as given (28 stays an integer, 28.0 a float).
    const Value& freq() const { return freq_; }
    void setFreq(Value f) { freq_ = std::move(f); }
    double freqGHz() const { return freq_.asDouble(); }
    const std::string& aakitName() const { return aakitName_; }
    void setAakitName(std::string n) { aakitName_ = std::move(n); }
    // An RFMode or CellRFMode member, or none.
    const Value& rfMode() const { return rfMode_; }
    void setRfMode(Value m) { rfMode_ = std::move(m); }

    // The layout whole, and each of its fields (the attributes scripts set).
    const Layout& layout() const { return layout_; }
    void setLayout(Layout l) { layout_ = std::move(l); }
#define ORVANTA_LUMO_LAYOUT_NUMBER(get, set, member)                 \
    std::int64_t get() const { return layout_.member; }                \
    void set(std::int64_t n) { layout_.member = n; }
    ORVANTA_LUMO_LAYOUT_NUMBER(numBoard, setNumBoard, boards)
    ORVANTA_LUMO_LAYOUT_NUMBER(numIcPerBoard, setNumIcPerBoard, icsPerBoard)
    ORVANTA_LUMO_LAYOUT_NUMBER(numChannelPerIc, setNumChannelPerIc, channelsPerIc)
    ORVANTA_LUMO_LAYOUT_NUMBER(numChannelPerRow, setNumChannelPerRow, channelsPerRow)
    ORVANTA_LUMO_LAYOUT_NUMBER(numPolarization, setNumPolarization, polarizations)
    ORVANTA_LUMO_LAYOUT_NUMBER(beamStorageLimit, setBeamStorageLimit, beamStorageLimit)
    ORVANTA_LUMO_LAYOUT_NUMBER(beamSavingCount, setBeamSavingCount, beamSavingCount)
#undef ORVANTA_LUMO_LAYOUT_NUMBER
    const std::vector<std::int64_t>& icOrder() const { return layout_.icOrder; }
    void setIcOrder(std::vector<std::int64_t> o) { layout_.icOrder = std::move(o); }
    const std::vector<std::int64_t>& chainIcMap() const { return layout_.chainIcMap; }
    void setChainIcMap(std::vector<std::int64_t> m) { layout_.chainIcMap = std::move(m); }

    const Value& tcConfigDefault() const { return tcConfigDefault_; }
    void setTcConfigDefault(Value v) { tcConfigDefault_ = std::move(v); }
    const Value& tcConfig() const { return tcConfig_; }
    void setTcConfig(Value v) { tcConfig_ = std::move(v); }
    const Value& devConfig() const { return devConfig_; }
    Value& devConfig() { return devConfig_; }
    void setDevConfig(Value v) { devConfig_ = std::move(v); }
    const Value& uiConfig() const { return uiConfig_; }
    Value& uiConfig() { return uiConfig_; }
    void setUiConfig(Value v) { uiConfig_ = std::move(v); }
    bool preLoadTable() const { return preLoadTable_; }
    void setPreLoadTable(bool b) { preLoadTable_ = b; }
    bool loadBeamTable() const { return loadBeamTable_; }
    void setLoadBeamTable(bool b) { loadBeamTable_ = b; }

protected:
    // Logs at error level and returns (code, message).
    RetType fail(RetCode code, std::string msg) const;
    // The same for a message that names the device: the result's message
    // begins with "[<sn>] ", which the log line has already.
    RetType failNamed(RetCode code, const std::string& body) const;
    // The modes and selected subtrees of the gain setters, or the refusal.
    std::optional<RetType> channelParam(const Value& polar, ChannelParam& out);

    // The step computation of planDeviceControl: appends each chain's
    // planned lines to `plan` (whose records are set aside meanwhile) and
    // sets its ending. An edition with its own step computation overrides
    // this one and is reached on every path. The base converts one
    // polarisation's configurations, flat (lumo_engine.cpp).
    virtual void planChains(ICMode mode, std::int64_t beamID, EngineGroup& group, EnginePlan& plan);
    // The list of trees a group's configurations are read from: the
    // caller's, or those made for it into `made`; nullptr for the current
    // configuration (none given, beam ID 0). The refusals every engine
    // gives: no list for a beam group, no list, an empty current one.
    Value* groupTrees(EngineGroup& group, std::int64_t beamID, Value& made);

    // (chain index, IC index within it) of an IC position counted over the
    // device in chain order; (0, 0) beyond the last chain.
    std::pair<std::int64_t, std::int64_t> chainOf(std::int64_t icPosition) const;
    RetType beamAttrList(const char* attrName, const Value& polar, bool phase);
    // The plan of one group of the beam table (its chain lines with the
    // records made meanwhile, or the failure), with what a whole sync reads
    // once (none for one group) (lumo_beam_table.cpp).
    struct BeamReads;
    EnginePlan planBeamGroup(RFMode mode, std::int64_t beamId, std::int64_t step, BeamReads* reads);
    struct BeamGroupAsked;
    RetType planBeamGroupChains(const BeamGroupAsked& group, EnginePlan& plan);
    RetType planFlatBeamGroup(const BeamGroupAsked& group, tables::BeamPatternTableManager& store,
                              const FlatConfig& request, EnginePlan& plan);
    RetType planTreeBeamGroup(const BeamGroupAsked& group, tables::BeamPatternTableManager& store, EnginePlan& plan);
    // What the engine does when a chain was refused: logs that the chain
    // failed, under the engine's tag, and answers the refusal.
    RetType chainFailed(std::int64_t chain, RetType refusal) const;
    // The kit's phase offsets of mode `m` per channel of the device, zeros
    // without a kit table (the engine's first step, with its log lines).
    std::vector<double> kitOffsets(const std::string& m);
    // The lines of chain `chainIdx` as setChainConfig sends them, made from
    // `trees` (a current configuration's, or a beam group's), or the refusal
    // of a value no line can carry. Nothing is sent.
    std::variant<PlannedChain, RetType> planChainLines(const Value& mode, std::int64_t chainIdx, std::int64_t beamId,
                                                       std::span<const Value* const> trees);
    // The prefix of a dual-polarisation device's current configuration line.
    static constexpr const char* kDualLinePrefix = "CH_MODULE_CTRL ";
    // A current configuration's one line sent, as sendChainLines sends it.
    RetType sendChainLine(std::string_view modeName, const char* prefix, std::string line);
    // Whether the device took a chain line (it answers 0), and the failure
    // that reports a line it refused.
    static bool chainLineTaken(const RetType& r);
    RetType chainLineRefused(const RetType& r, const char* prefix, std::string_view modeName) const;
    // A planned chain's lines on the wire.
    RetType sendChainLines(PlannedChain& chain);
    // setChainConfig's beam-store lines from the steps of `configs`
    // configurations of the chain's ICs (steps: configuration, IC,
    // channel; coms: configuration, IC).
    std::variant<PlannedChain, RetType> storeChainLines(ICMode mode, std::int64_t chainIdx, std::int64_t beamId,
                                                        std::size_t configs, const std::vector<ChannelSteps>& steps,
                                                        const std::vector<std::int64_t>& coms);
    // The refusal of a beam ID below 0, which names no store slot (logged).
    std::optional<RetType> beamIdRefused(std::int64_t beamId) const;
private:
    // The base engine's pieces (lumo_engine.cpp): where a configuration's
    // requested values are read, the step data of a chain, and the steps of
    // one chain of every configuration of a group.
    struct Request;
    struct ChainStepData;
    struct ChainSteps;
    std::vector<Request> engineRequests(EngineGroup& group, std::int64_t beamID, const std::string& m, Value& made);
    // `records`: the plan's, which gather what the conversion logs.
    std::optional<RetType> convertChain(const std::string& m, std::int64_t chain, const std::vector<double>& kit,
                                        std::vector<Request>& requests, const std::vector<log::Record>& records,
                                        ChainSteps& out);
    // The board offsets of chain `chain`'s ICs in mode `m` from the
    // calibration store (read once, then its cache); TypeError when they
    // cannot be read.
    Value boardOffsets(const std::string& m, std::int64_t chain);
    // A current configuration's chain: the steps written into copies of the
    // mirror (`mirror`: the mirror as the chains planned before leave it),
    // and the line made from them.
    std::variant<PlannedChain, RetType> mirrorChainLines(ICMode mode, std::int64_t chain, const ChainSteps& steps,
                                                         Value& mirror);

    // The beam store's checks reach the device through this, under the
    // device's lock, which the store shares; the destructor clears it under
    // that lock, so a check either finds the device whole or finds it gone
    // (a store a script keeps beyond its device).
    std::shared_ptr<Lumo*> self_ = std::make_shared<Lumo*>(this);

    std::shared_ptr<tables::CalibrationTableManager> caliMgt_;
    // The flat engine's index over caliMgt_'s step data.
    engine::CaliStepIndex caliStepIndex_;
    std::shared_ptr<tables::AAKitTableManager> aakitMgt_;
    std::shared_ptr<tables::BeamPatternTableManager> beamMgt_;
    std::vector<std::int64_t> supportDevTypes_;
    Value freq_{std::int64_t{28}};
    std::string aakitName_;
    Value rfMode_;
    Layout layout_;
    Value tcConfigDefault_ = Value::list();
    Value tcConfig_ = Value::list();
    Value devConfig_ = Value::map();
    Value uiConfig_ = Value::map();
    bool preLoadTable_ = false;
    bool loadBeamTable_ = true;
};

}  // namespace orvanta::lumo
