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

}  // namespace

RetType RISController::setRISAngle(const Value& incident, const Value& reflection, const Value& moduleConfig,
                                   bool /*save: the generator does not act on it*/, PatternPath path) {
    auto refuse = [&](std::string msg) {
        logger().log(log::ERROR, msg);
        return RetType(RetCode::ERROR_CMD_PARAM, std::move(msg));
    };
    if (const Value& t = thetaOf(incident); !inThetaRange(t)) return refuse("Invalid incident theta: " + pyfmt::str(t));
    if (const Value& t = thetaOf(reflection); !inThetaRange(t))
        return refuse("Invalid reflection theta: " + pyfmt::str(t));
    if (logger().enabled(log::INFO)) {
        logger().info("inc: {} -> ref: {}", pyfmt::str(incident), pyfmt::str(reflection));
        logger().info("Current freq config: {}", pyfmt::str(freqConfig()));
    }

    // The port check: every module number named, in list order.
    const Value& given = itemOf(moduleConfig, "module");
    const Value module = given.isInt() ? Value::list({given}) : given;
    auto malformed = [&] { return refuse("Invalid module arrangement: " + pyfmt::str(given)); };
    if (!module.isList() || module.isTuple() || module.asList().empty()) return malformed();
    for (const Value& e : module.asList()) {
        const bool row = e.isList() && !e.isTuple();
        if (row && e.asList().empty()) return malformed();
        for (const Value& number : row ? e.asList() : Value::List{e}) {
            if (!number.isInt()) return malformed();
            const Value* record = this->moduleConfig(pyfmt::repr(number.asInt()));
            if (!record || !record->truthy())
                return refuse("Module on port " + pyfmt::repr(number.asInt()) +
                              " not available! Please check module connected");
        }
    }

    // The arrangement: m modules a row, n rows, read row by row.
    const Value::List& list = module.asList();
    const bool flat = list.front().isInt();
    std::vector<std::vector<std::int64_t>> grid;
    if (flat) {
        grid.emplace_back();
        for (const Value& e : list) {
            if (!e.isInt()) return malformed();
            grid.back().push_back(e.asInt());
        }
    } else {
        for (const Value& row : list) {
            if (!row.isList() || row.isTuple()) return malformed();
            grid.emplace_back();
            for (const Value& e : row.asList()) grid.back().push_back(e.asInt());
        }
    }
    const std::int64_t first = grid.front().front();
    const Value& firstRecord = *this->moduleConfig(pyfmt::repr(first));
    const double freqCenter = itemOf(firstRecord, "freq_hz").asDouble();
    const auto m = static_cast<std::int64_t>(grid.front().size());
    const bool single = grid.size() == 1 && m == 1;
    if (single) {
        logger().info("Single module with freq:{} GHz", pyfmt::repr(freqCenter * 1e-09));
    } else {
        std::string layout;
        for (std::size_t r = 0; r < grid.size(); ++r) {
            if (!flat) layout += "n" + pyfmt::repr(static_cast<std::int64_t>(r + 1)) + ": ";
            if (!flat && static_cast<std::int64_t>(grid[r].size()) != m)
                return refuse("Given array is NOT a quadrilateral!, Please check mxn of array");
            for (std::int64_t p : grid[r]) {
                if (itemOf(*this->moduleConfig(pyfmt::repr(p)), "freq_hz").asDouble() != freqCenter)
                    return refuse("Given freq of array is NOT equal !, Please check freq of array");
                layout += pyfmt::repr(p) + " ";
            }
            if (!flat) layout += "\n";
        }
        while (!layout.empty() && std::isspace(static_cast<unsigned char>(layout.back()))) layout.pop_back();
        logger().info("{}x{} modules with freq:{} GHz\n{}", m, grid.size(), pyfmt::repr(freqCenter * 1e-09), layout);
    }
    const auto n = static_cast<std::int64_t>(grid.size());

    // Quarter turns per module number.
    Value::Map turns;
    const Value* rotate = moduleConfig.find(std::string_view("module_rotate"));
    if (rotate && rotate->truthy()) {
        if (!rotate->isMap()) return refuse("Invalid module rotation: " + pyfmt::str(*rotate));
        for (const auto& [key, value] : rotate->asMap()) {
            if (!value.isNumber() && !value.isBool())
                return refuse("Invalid rotate degree: " + pyfmt::str(value) + ", please use number");
            if (value.isFloat() && !std::isfinite(value.asDouble()))
                return refuse("Invalid rotate degree: " + pyfmt::str(value) + ", please use number");
            const auto v = value.isBool() ? std::int64_t{value.asBool()}
                           : value.isInt() ? value.asInt()
                                           : static_cast<std::int64_t>(std::trunc(value.asDouble()));
            if (v % 90 != 0) return refuse("Invalid rotate degree: " + pyfmt::repr(v) + ", must be multiple of 90");
            std::optional<std::int64_t> number;
            if (key.isInt()) number = key.asInt();
            else if (key.isText() && !key.asText().empty() && key.asText().size() < 19 &&
                     key.asText().find_first_not_of("0123456789") == std::string::npos)
                number = std::stoll(key.asText());
            if (!number) return refuse("Invalid module rotation: " + pyfmt::repr(key));
            const Value count(((v % 360) + 360) % 360 / 90);
            bool replaced = false;
            for (auto& [k, c] : turns)
                if (k.asInt() == *number) c = count, replaced = true;
            if (!replaced) turns.emplace_back(Value(*number), count);
        }
    }

    // The frequency grid of the first module's band.
    const Value ranges = freqRange();
    const Value* band = nullptr;
    for (const auto& [k, v] : ranges.asMap())
        if (static_cast<double>(k.asInt()) == freqCenter * 1e-06) band = &v;
    if (!band) throw KeyError(pyfmt::repr(freqCenter * 1e-06));
    const Value& wanted = itemOf(moduleConfig, "central_freq_mhz");
    bool onGrid = false;
    if (wanted.isNumber()) {
        const std::int64_t lo = band->find(std::string_view("min"))->asInt();
        const std::int64_t hi = band->find(std::string_view("max"))->asInt();
        const std::int64_t step = band->find(std::string_view("step"))->asInt();
        for (std::int64_t f = lo; f <= hi && !onGrid; f += step) onGrid = wanted.asDouble() == static_cast<double>(f);
    }
    if (!onGrid) return refuse("Given freq: " + pyfmt::str(wanted) + " MHz is not allowed!");

    Value::Map cfg = firstRecord.asMap();
    const Value freqHz(wanted.asDouble() * 1000000.0);
    bool hadFreq = false;
    for (auto& [k, v] : cfg)
        if (k.isText() && k.asText() == "freq_hz") v = freqHz, hadFreq = true;
    if (!hadFreq) cfg.emplace_back("freq_hz", freqHz);
    cfg.emplace_back("module_mn", Value::tuple({Value(m), Value(n)}));
    cfg.emplace_back("incident", incident);
    cfg.emplace_back("reflection", reflection);
    const Value ptnConfig = Value::map(std::move(cfg));
    if (logger().enabled(log::INFO)) logger().info("ptn_conf: {}", pyfmt::str(ptnConfig));

    if (path == PatternPath::Plain) logger().info("Not install numpy -> use ori python package");
    const ptngen::Path p = path == PatternPath::Vectorised ? ptngen::Path::Vectorised : ptngen::Path::Plain;
    const ptngen::Config c = ptngen::readConfig(ptnConfig, p);
    const std::vector<std::uint8_t> bits = ptngen::computeBits(c, p);

    const std::int64_t perModule = c.rowCnt * c.colCnt;
    if (logger().enabled(log::DEBUG)) {
        for (std::int64_t i = 0; i < m * n; ++i) {
            logger().debug("Module index: {}", i);
            for (std::int64_t r = 0; r < c.rowCnt; ++r)
                logger().debug("Gen {:>2} = {}", r + 1, rowText(bits.data() + i * perModule + r * c.colCnt, c.colCnt));
        }
    }
    if (logger().enabled(log::INFO)) logger().info("Module rotating deg90 times info: {}", pyfmt::repr(Value::map(turns)));

    // A matrix that fills the field travels as its bits; any other is
    // widened by the upload, which reads it as lists.
    Value::Map patterns;
    std::vector<std::vector<std::uint32_t>> packed;
    std::vector<CachedPattern> made;
    std::vector<std::uint32_t> words;
    std::int64_t i = 0;
    for (const auto& row : grid) {
        for (std::int64_t number : row) {
            std::int64_t count = 0;
            for (const auto& [k, t] : turns)
                if (k.asInt() == number) {
                    count = t.asInt();
                    logger().debug("Rotating(counter-clockwise) pattern of module: {} for {} times", number, count);
                }
            CachedPattern turned = turnedBits(bits.data() + i * perModule, c.rowCnt, c.colCnt, count, words);
            Value matrix;
            if (words.empty()) {
                matrix = turned.matrix();
                turned = CachedPattern{};
            }
            bool replaced = false;
            for (std::size_t k = 0; k < patterns.size(); ++k)
                if (patterns[k].first.asInt() == number) {
                    patterns[k].second = std::move(matrix);
                    packed[k] = words;
                    made[k] = std::move(turned);
                    replaced = true;
                }
            if (!replaced) {
                patterns.emplace_back(Value(number), std::move(matrix));
                packed.push_back(words);
                made.push_back(std::move(turned));
            }
            ++i;
        }
    }
    return uploadPatterns(patterns, &patterns, &packed, &made);
}

}  // namespace orvanta::ris
