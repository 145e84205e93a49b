// Angle-driven patterns: the request checked against the frequency
// configuration, the arrangement of the named modules worked out, the
// generator's configuration built and computed here, each module's matrix
// turned by its quarter turns, and the whole handed to the direct upload.
#include <cmath>
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ptngen/config_reader.hpp"
#include "orvanta/ptngen/pattern.hpp"
#include "orvanta/ris/records.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

namespace {

bool inThetaRange(const Value& theta) {
    if (!theta.isNumber() && !theta.isBool()) return false;
    const double t = theta.isBool() ? theta.asBool() : theta.asDouble();
    return t >= 0 && t <= 60;
}

const Value& thetaOf(const Value& direction) {
    const Value& angle = itemOf(direction, "angle");
    if (!angle.isList() || angle.asList().empty()) throw TypeError("angle must hold (theta, phi)");
    return angle.asList()[0];
}

// One module's bits after `turns` quarter turns counter-clockwise (each
// makes of an r x c matrix a c x r one whose row j is column c - 1 - j read
// from top to bottom), row by row. `words` takes the rows packed (first
// element the top bit) when the turned matrix fills the field.
CachedPattern turnedBits(const std::uint8_t* bits, std::int64_t r, std::int64_t c, std::int64_t turns,
                         std::vector<std::uint32_t>& words) {
    const bool across = turns % 2 == 1;
    const std::int64_t rows = across ? c : r, cols = across ? r : c;
    const bool field = rows == kFieldSize && cols == kFieldSize;
    // Element (p, q) of the turned matrix is bits[start + p * down + q * along].
    std::int64_t start = 0, down = c, along = 1;
    switch (turns) {
        case 1: start = c - 1, down = -1, along = c; break;
        case 2: start = r * c - 1, down = -c, along = -1; break;
        case 3: start = (r - 1) * c, down = 1, along = -c; break;
        default: break;
    }
    words.clear();
    std::vector<std::uint8_t> out(static_cast<std::size_t>(rows * cols));
    std::uint8_t* o = out.data();
    for (std::int64_t p = 0; p < rows; ++p) {
        const std::uint8_t* from = bits + start + p * down;
        std::uint32_t word = 0;
        for (std::int64_t q = 0; q < cols; ++q) {
            const std::uint8_t b = from[q * along];
            word = (word << 1) | b;
            *o++ = b;
        }
        if (field) words.push_back(word);
    }
    return CachedPattern::ofBits(std::move(out), rows, cols);
}

std::string rowText(const std::uint8_t* bits, std::int64_t n) {
    std::string s = "[";
    for (std::int64_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += bits[i] ? '1' : '0';
    }
    return s + "]";
}

RetType refused(const device::DevLogger& logger, std::string msg) {
    logger.log(log::ERROR, msg);
    return RetType(RetCode::ERROR_CMD_PARAM, std::move(msg));
}

RetType malformedArrangement(const device::DevLogger& logger, const Value& given) {
    return refused(logger, "Invalid module arrangement: " + pyfmt::str(given));
}

// What the upload takes, per module number in the order first named: its
// matrix, its row words and its bits. A module named twice keeps its last.
struct UploadModules {
    Value::Map patterns;
    std::vector<std::vector<std::uint32_t>> packed;
    std::vector<CachedPattern> made;

    void keep(std::int64_t number, Value matrix, const std::vector<std::uint32_t>& words, CachedPattern turned) {
        for (std::size_t k = 0; k < patterns.size(); ++k)
            if (patterns[k].first.asInt() == number) {
                patterns[k].second = std::move(matrix);
                packed[k] = words;
                made[k] = std::move(turned);
                return;
            }
        patterns.emplace_back(Value(number), std::move(matrix));
        packed.push_back(words);
        made.push_back(std::move(turned));
    }
};

}  // namespace

// What setRISAngle's phases work out, each from what the ones before it
// left here.
struct RISController::AngleRequest {
    const Value& incident;
    const Value& reflection;
    const Value& moduleConfig;
    // The module numbers as given, and as a list of numbers or of rows.
    const Value* given = nullptr;
    Value module;
    // The arrangement: m modules a row, n rows, read row by row; `flat` when
    // the numbers came as one list.
    std::vector<std::vector<std::int64_t>> grid;
    bool flat = false;
    std::int64_t m = 0, n = 0;
    // The first module's record: its frequency is the arrangement's, and
    // the generator's configuration starts from it.
    const Value* firstRecord = nullptr;
    double freqCenter = 0;
    // Quarter turns per module number.
    Value::Map turns;
    const Value* wanted = nullptr;  // the centre frequency asked for, MHz
    // The whole surface's bits, module after module, each rowCnt x colCnt.
    std::vector<std::uint8_t> bits;
    std::int64_t rowCnt = 0, colCnt = 0;
    UploadModules upload;

    AngleRequest(const Value& inc, const Value& ref, const Value& config)
        : incident(inc), reflection(ref), moduleConfig(config) {}
};

RetType RISController::setRISAngle(const Value& incident, const Value& reflection, const Value& moduleConfig,
                                   bool /*save: the generator does not act on it*/, PatternPath path) {
    AngleRequest req(incident, reflection, moduleConfig);
    if (auto refusal = checkAngleDirections(req)) return *refusal;
    if (auto refusal = checkAnglePorts(req)) return *refusal;
    if (auto refusal = arrangeAngleModules(req)) return *refusal;
    if (auto refusal = checkAngleArrangement(req)) return *refusal;
    if (auto refusal = readAngleTurns(req)) return *refusal;
    if (auto refusal = checkAngleFreq(req)) return *refusal;
    computeAngleBits(req, angleConfig(req), path);
    turnAnglePatterns(req);
    return uploadPatterns(req.upload.patterns, &req.upload.patterns, &req.upload.packed, &req.upload.made);
}

std::optional<RetType> RISController::checkAngleDirections(const AngleRequest& req) const {
    if (const Value& t = thetaOf(req.incident); !inThetaRange(t))
        return refused(logger(), "Invalid incident theta: " + pyfmt::str(t));
    if (const Value& t = thetaOf(req.reflection); !inThetaRange(t))
        return refused(logger(), "Invalid reflection theta: " + pyfmt::str(t));
    if (logger().enabled(log::INFO)) {
        logger().info("inc: {} -> ref: {}", pyfmt::str(req.incident), pyfmt::str(req.reflection));
        logger().info("Current freq config: {}", pyfmt::str(freqConfig()));
    }
    return std::nullopt;
}

// Every module number named, in list order, on a port with a module.
std::optional<RetType> RISController::checkAnglePorts(AngleRequest& req) const {
    const Value& given = itemOf(req.moduleConfig, "module");
    req.given = &given;
    req.module = given.isInt() ? Value::list({given}) : given;
    const Value& module = req.module;
    if (!module.isList() || module.isTuple() || module.asList().empty()) return malformedArrangement(logger(), given);
    for (const Value& e : module.asList()) {
        const bool row = e.isList() && !e.isTuple();
        if (row && e.asList().empty()) return malformedArrangement(logger(), given);
        for (const Value& number : row ? e.asList() : Value::List{e}) {
            if (!number.isInt()) return malformedArrangement(logger(), given);
            const Value* record = moduleConfig(pyfmt::repr(number.asInt()));
            if (!record || !record->truthy())
                return refused(logger(), "Module on port " + pyfmt::repr(number.asInt()) +
                                             " not available! Please check module connected");
        }
    }
    return std::nullopt;
}

// The numbers as rows: one list of numbers is one row, else each item must
// be a row.
std::optional<RetType> RISController::arrangeAngleModules(AngleRequest& req) const {
    const Value::List& list = req.module.asList();
    auto& grid = req.grid;
    req.flat = list.front().isInt();
    if (req.flat) {
        grid.emplace_back();
        for (const Value& e : list) {
            if (!e.isInt()) return malformedArrangement(logger(), *req.given);
            grid.back().push_back(e.asInt());
        }
    } else {
        for (const Value& row : list) {
            if (!row.isList() || row.isTuple()) return malformedArrangement(logger(), *req.given);
            grid.emplace_back();
            for (const Value& e : row.asList()) grid.back().push_back(e.asInt());
        }
    }
    req.firstRecord = moduleConfig(pyfmt::repr(grid.front().front()));
    req.freqCenter = itemOf(*req.firstRecord, "freq_hz").asDouble();
    req.m = static_cast<std::int64_t>(grid.front().size());
    req.n = static_cast<std::int64_t>(grid.size());
    return std::nullopt;
}

// The arrangement logged as it reads; rows of unequal length or modules of
// another frequency than the first are refused on the way.
std::optional<RetType> RISController::checkAngleArrangement(const AngleRequest& req) const {
    const auto& grid = req.grid;
    if (grid.size() == 1 && req.m == 1) {
        logger().info("Single module with freq:{} GHz", pyfmt::repr(req.freqCenter * 1e-09));
        return std::nullopt;
    }
    std::string layout;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        if (!req.flat) layout.append("n").append(pyfmt::repr(static_cast<std::int64_t>(r + 1))).append(": ");
        if (!req.flat && static_cast<std::int64_t>(grid[r].size()) != req.m)
            return refused(logger(), "Given array is NOT a quadrilateral!, Please check mxn of array");
        for (std::int64_t p : grid[r]) {
            if (itemOf(*moduleConfig(pyfmt::repr(p)), "freq_hz").asDouble() != req.freqCenter)
                return refused(logger(), "Given freq of array is NOT equal !, Please check freq of array");
            layout += pyfmt::repr(p) + " ";
        }
        if (!req.flat) layout += "\n";
    }
    while (!layout.empty() && std::isspace(static_cast<unsigned char>(layout.back()))) layout.pop_back();
    logger().info("{}x{} modules with freq:{} GHz\n{}", req.m, grid.size(), pyfmt::repr(req.freqCenter * 1e-09),
                  layout);
    return std::nullopt;
}

// Quarter turns per module number from "module_rotate" (degrees per
// number); a number named twice keeps its last.
std::optional<RetType> RISController::readAngleTurns(AngleRequest& req) const {
    const Value* rotate = req.moduleConfig.find(std::string_view("module_rotate"));
    if (!rotate || !rotate->truthy()) return std::nullopt;
    if (!rotate->isMap()) return refused(logger(), "Invalid module rotation: " + pyfmt::str(*rotate));
    for (const auto& [key, value] : rotate->asMap()) {
        if (!value.isNumber() && !value.isBool())
            return refused(logger(), "Invalid rotate degree: " + pyfmt::str(value) + ", please use number");
        if (value.isFloat() && !std::isfinite(value.asDouble()))
            return refused(logger(), "Invalid rotate degree: " + pyfmt::str(value) + ", please use number");
        const auto v = value.isBool() ? std::int64_t{value.asBool()}
                       : value.isInt() ? value.asInt()
                                       : static_cast<std::int64_t>(std::trunc(value.asDouble()));
        if (v % 90 != 0)
            return refused(logger(), "Invalid rotate degree: " + pyfmt::repr(v) + ", must be multiple of 90");
        std::optional<std::int64_t> number;
        if (key.isInt()) number = key.asInt();
        else if (key.isText() && !key.asText().empty() && key.asText().size() < 19 &&
                 key.asText().find_first_not_of("0123456789") == std::string::npos)
            number = std::stoll(key.asText());
        if (!number) return refused(logger(), "Invalid module rotation: " + pyfmt::repr(key));
        const Value count(((v % 360) + 360) % 360 / 90);
        bool replaced = false;
        for (auto& [k, c] : req.turns)
            if (k.asInt() == *number) c = count, replaced = true;
        if (!replaced) req.turns.emplace_back(Value(*number), count);
    }
    return std::nullopt;
}

// The centre frequency asked for must lie on the grid of the first
// module's band.
std::optional<RetType> RISController::checkAngleFreq(AngleRequest& req) const {
    const Value ranges = freqRange();
    const Value* band = nullptr;
    for (const auto& [k, v] : ranges.asMap())
        if (static_cast<double>(k.asInt()) == req.freqCenter * 1e-06) band = &v;
    if (!band) throw KeyError(pyfmt::repr(req.freqCenter * 1e-06));
    const Value& wanted = itemOf(req.moduleConfig, "central_freq_mhz");
    req.wanted = &wanted;
    bool onGrid = false;
    if (wanted.isNumber()) {
        const std::int64_t lo = band->find(std::string_view("min"))->asInt();
        const std::int64_t hi = band->find(std::string_view("max"))->asInt();
        const std::int64_t step = band->find(std::string_view("step"))->asInt();
        for (std::int64_t f = lo; f <= hi && !onGrid; f += step) onGrid = wanted.asDouble() == static_cast<double>(f);
    }
    if (!onGrid) return refused(logger(), "Given freq: " + pyfmt::str(wanted) + " MHz is not allowed!");
    return std::nullopt;
}

// The generator's configuration: the first module's record at the centre
// frequency asked for, with the arrangement and both directions.
Value RISController::angleConfig(const AngleRequest& req) const {
    Value::Map cfg = req.firstRecord->asMap();
    const Value freqHz(req.wanted->asDouble() * 1000000.0);
    bool hadFreq = false;
    for (auto& [k, v] : cfg)
        if (k.isText() && k.asText() == "freq_hz") v = freqHz, hadFreq = true;
    if (!hadFreq) cfg.emplace_back("freq_hz", freqHz);
    cfg.emplace_back("module_mn", Value::tuple({Value(req.m), Value(req.n)}));
    cfg.emplace_back("incident", req.incident);
    cfg.emplace_back("reflection", req.reflection);
    Value ptnConfig = Value::map(std::move(cfg));
    if (logger().enabled(log::INFO)) logger().info("ptn_conf: {}", pyfmt::str(ptnConfig));
    return ptnConfig;
}

// The generator's bits of the whole surface, each module's rows logged at
// debug level.
void RISController::computeAngleBits(AngleRequest& req, const Value& ptnConfig, PatternPath path) const {
    if (path == PatternPath::Plain) logger().info("Not install numpy -> use ori python package");
    const ptngen::Path p = path == PatternPath::Vectorised ? ptngen::Path::Vectorised : ptngen::Path::Plain;
    const ptngen::Config c = ptngen::readConfig(ptnConfig, p);
    req.bits = ptngen::computeBits(c, p);
    req.rowCnt = c.rowCnt;
    req.colCnt = c.colCnt;
    if (logger().enabled(log::DEBUG)) {
        const std::int64_t perModule = c.rowCnt * c.colCnt;
        for (std::int64_t i = 0; i < req.m * req.n; ++i) {
            logger().debug("Module index: {}", i);
            for (std::int64_t r = 0; r < c.rowCnt; ++r)
                logger().debug("Gen {:>2} = {}", r + 1,
                               rowText(req.bits.data() + i * perModule + r * c.colCnt, c.colCnt));
        }
    }
}

// Each module's matrix turned by its quarter turns. A matrix that fills the
// field travels as its bits; any other is widened by the upload, which reads
// it as lists.
void RISController::turnAnglePatterns(AngleRequest& req) const {
    if (logger().enabled(log::INFO))
        logger().info("Module rotating deg90 times info: {}", pyfmt::repr(Value::map(req.turns)));
    const std::int64_t perModule = req.rowCnt * req.colCnt;
    std::vector<std::uint32_t> words;
    std::int64_t i = 0;
    for (const auto& row : req.grid) {
        for (std::int64_t number : row) {
            std::int64_t count = 0;
            for (const auto& [k, t] : req.turns)
                if (k.asInt() == number) {
                    count = t.asInt();
                    logger().debug("Rotating(counter-clockwise) pattern of module: {} for {} times", number, count);
                }
            CachedPattern turned =
                turnedBits(req.bits.data() + i * perModule, req.rowCnt, req.colCnt, count, words);
            if (words.empty()) req.upload.keep(number, turned.matrix(), words, CachedPattern{});
            else req.upload.keep(number, Value(), words, std::move(turned));
            ++i;
        }
    }
}

}  // namespace orvanta::ris
