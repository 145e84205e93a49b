// The RIS controller: a LAN instrument that drives up to four reconfigurable
// intelligent surface modules, one per port 1 to 4, each a field of 1-bit
// elements. It learns its modules at bring-up (module information, from
// which it keeps a frequency configuration per module and a cache of each
// module's last pattern), takes patterns as given or computes them from an
// incident and a reflection direction, and reads them back.
//
// Module keys are the decimal texts "1" to "4"; patterns are lists of rows of
// 0/1 ints; both stay Values where they come from and go to the host as
// such (the cache keeps what the controller made or read as bits, see
// CachedPattern). Frequencies of the public operations are MHz, of the
// configuration Hz.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanta/device/device.hpp"

namespace orvanta::ris {

// The highest index of a module's pattern memory.
inline constexpr std::int64_t MAX_MEMORY_PATTERNS_INDEX = 32767;
// An integer as a caller gave it. One past what 64 bits hold keeps the
// nearest 64-bit value, which every range check refuses, and its own decimal
// text for the messages and lines that name it.
struct WholeNumber {
    std::int64_t value = 0;
    std::string digits;  // empty when `value` is the number itself

    WholeNumber(std::int64_t v = 0) : value(v) {}  // NOLINT: any 64-bit integer is one
    WholeNumber(std::int64_t nearest, std::string text) : value(nearest), digits(std::move(text)) {}
    std::string text() const;
    bool isZero() const { return value == 0 && digits.empty(); }
    // The number as a command argument: its own digits past 64 bits.
    Value arg() const { return digits.empty() ? Value(value) : Value(digits); }
    // Exact order, the digits of numbers past 64 bits included.
    bool operator<(const WholeNumber& o) const;
};
// A memory index: one past 64 bits is out of range like any other.
using MemoryIndex = WholeNumber;
// A module number: one past 64 bits names a module only where a module key
// spells it, like any other number.
using ModuleNumber = WholeNumber;

// A MemoryIndex past 64 bits carried in a list of indexes (getMemoryPatterns).
class LargeMemoryIndex final : public Object {
public:
    explicit LargeMemoryIndex(MemoryIndex index) : index_(std::move(index)) {}
    const MemoryIndex& index() const { return index_; }
    std::string typeName() const override { return "int"; }
    std::string repr() const override { return index_.text(); }

private:
    MemoryIndex index_;
};

// A module is driven as this many rows of this many elements; a row travels
// as one 32-bit word.
inline constexpr std::int64_t kFieldSize = 32;
inline constexpr double kRowBytes = kFieldSize / 8.0;
// The longest side of a module's antenna or driver, and of a field: a side
// beyond it is no module of this controller, and refusing it keeps faulty
// records from sizing what is built from them.
inline constexpr std::int64_t kMaxModuleSide = 1024;

// How the angle-driven patterns are computed: the binding probes the array
// library by name and says which path its outcome selects.
enum class PatternPath { Vectorised, Plain };

// A module's entry of the pattern cache. A matrix the controller made or
// read itself is kept as its bits, row by row: an upload or a read-back then
// stores one buffer instead of a list per row, and the nested lists are made
// only when the cache is read. A matrix a caller handed over stays as given.
struct CachedPattern {
    Value given;
    std::vector<std::uint8_t> bits{};
    std::int64_t rows = 0, cols = 0;
    bool flat = false;

    static CachedPattern ofBits(std::vector<std::uint8_t> bits, std::int64_t rows, std::int64_t cols);
    Value matrix() const;
    bool truthy() const { return flat ? rows > 0 : given.truthy(); }
};

class RISController : public device::Device {
public:
    RISController(std::string sn, std::string address, std::int64_t devtype,
                  std::shared_ptr<comm::DevConnection> connection);
    explicit RISController(RestoreTag t);

    void initDevCmd() override;
    std::string typeName() const override { return "RISController"; }

    // ---- command set and binary blocks --------------------------------------
    // The block "<header> #<digits><L><rows as uint32 LE><ending>" sent as a
    // binary command. Rows must be integers 0 to 4294967295 (ValueError
    // otherwise, nothing sent).
    RetType sendCMDBytes(const std::string& header, const Value& payload);

    // ---- module information and frequency configuration ---------------------
    virtual RetType getRISModuleInfo();
    // The default record of a supported frequency (MHz), under "1" when
    // packaged; nullopt (and an error line) for any other.
    std::optional<Value> createDefaultModuleInfo(const Value& fMhz, bool packageIncludeModId) const;
    // Rebuilds the frequency configuration from a map in device form and
    // turns the map into the returned form (without "features"). The map and
    // the configuration change only when every record reads.
    void updateFreqConfig(Value& modInfo);
    Value updateFeaturesConfig(Value modInfo) const;
    RetType validateModuleNumber(const ModuleNumber& moduleNumber) const;
    static Value getDefaultPattern(const Value& size);

    // ---- patterns ------------------------------------------------------------
    // The pattern widened to the driver's columns and the physical field;
    // nullopt when it has the field's size already and goes as it is. A
    // driver or field past a module's largest raises ValueError; a negative
    // field side cuts as a slice [:n] does.
    std::optional<Value> scalePattern(const Value& orip, const Value& driSize, const WholeNumber& phy) const;
    RetType setRISPattern(const Value& modulePattern);
    // The matrix in the data of an OK result, or the module-number failure.
    // A character that is no hex digit raises ValueError.
    RetType hexPatternToIntMatrix(const ModuleNumber& moduleNumber, const std::string& hexPattern) const;
    RetType getRISPattern(const Value& module);
    static Value traverseList(const Value& lst);
    RetType setRISAngle(const Value& incident, const Value& reflection, const Value& moduleConfig, bool save,
                        PatternPath path);

    // ---- module ports and loaded patterns ---------------------------------------
    // Memory commands act on the port selected last; a module number of none
    // or 0 names no port (the selection stays). Firmware 0.1.0.6 on.
    RetType selectPort(const ModuleNumber& moduleNumber);
    RetType getPort();
    RetType applyMemoryPatternToAnt(const MemoryIndex& index, const std::optional<ModuleNumber>& moduleNumber);
    RetType getLoadedId();

    // ---- pattern memory -------------------------------------------------------
    RetType clearMemoryPatterns(const std::optional<ModuleNumber>& moduleNumber);
    // Every key and pattern is checked before anything is sent: erasing comes
    // first, so a bad entry found later would leave an emptied memory.
    RetType setMemoryPatterns(const Value& patternDict, bool override, const std::optional<ModuleNumber>& moduleNumber);
    // Indexes are ints (a LargeMemoryIndex past 64 bits); anything else raises
    // TypeError once the module is prepared.
    RetType getMemoryPatterns(const Value& indexs, const std::optional<ModuleNumber>& moduleNumber);
    RetType getMemoryPointer(const std::optional<ModuleNumber>& moduleNumber);
    RetType setMemoryPointer(const MemoryIndex& index, const std::optional<ModuleNumber>& moduleNumber);

    // ---- network settings -------------------------------------------------------
    virtual RetType getNetInfo();
    RetType setIPMode(std::int64_t ipMode);
    RetType setSubnetMsk(const std::string& mask);
    RetType setGateway(const std::string& gateway);

    // ---- find-me and fast parallel mode (the external SPI control) ----------------
    RetType setFindMe(bool isEnable, const ModuleNumber& moduleNumber);
    RetType setFastParallelMode(bool toEnable);
    RetType getFastParallelMode();

    // ---- state -------------------------------------------------------------------
    const VER& hwVer() const { return hwVer_; }
    void setHwVer(VER v) { hwVer_ = std::move(v); }
    Value freqConfig() const { return Value::map(freqConfig_); }
    void setFreqConfig(Value v);
    Value patternCache() const;
    void setPatternCache(Value v);
    static Value freqRange();

protected:
    void onConstructed() override;

private:
    const Value* moduleConfig(std::string_view key) const;
    // The firmware these operations need, as the base answers it.
    RetType portGate() const;
    // A module number given (neither none nor 0): checked, then its port
    // selected; nullopt when there is none to select or the selection went.
    std::optional<RetType> prepareModule(const std::optional<ModuleNumber>& moduleNumber);
    // One module of an upload: checks, scaling, packing, channel and send.
    // nullopt when the module was sent (result in `sent`).
    // A module whose matrix the caller hands over (`owned`) caches it as it
    // is; one whose matrix it made itself of 0/1 ints comes with its row
    // words when it fills the field (`packed`).
    // A module whose matrix the controller made itself and that fills the
    // field comes as its bits (`made`) with its row words (`packed`), and
    // `matrix` is not read.
    std::optional<RetType> uploadModule(const Value& number, const Value& matrix, RetType& sent, Value* owned,
                                        const std::vector<std::uint32_t>* packed, CachedPattern* made);
    RetType uploadPatterns(const Value::Map& modules, Value::Map* owned,
                           const std::vector<std::vector<std::uint32_t>>* packed = nullptr,
                           std::vector<CachedPattern>* made = nullptr);
    // setRISAngle's phases (angle.cpp), in the order it runs them. The
    // request carries what each phase works out to the next; a phase that
    // refuses answers the refusal, logged, before anything is sent.
    struct AngleRequest;
    std::optional<RetType> checkAngleDirections(const AngleRequest& req) const;
    std::optional<RetType> checkAnglePorts(AngleRequest& req) const;
    std::optional<RetType> arrangeAngleModules(AngleRequest& req) const;
    std::optional<RetType> checkAngleArrangement(const AngleRequest& req) const;
    std::optional<RetType> readAngleTurns(AngleRequest& req) const;
    std::optional<RetType> checkAngleFreq(AngleRequest& req) const;
    Value angleConfig(const AngleRequest& req) const;
    void computeAngleBits(AngleRequest& req, const Value& ptnConfig, PatternPath path) const;
    void turnAnglePatterns(AngleRequest& req) const;
    // The module's field decoded from hex text, as the conversion reads it.
    CachedPattern decodeField(const ModuleNumber& moduleNumber, const std::string& hexPattern) const;
    void storePattern(const std::string& key, CachedPattern p);

    Value::Map freqConfig_;
    std::vector<std::pair<Value, CachedPattern>> pattern_;
    VER hwVer_{"0"};
};

}  // namespace orvanta::ris
