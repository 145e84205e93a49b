/*
 * Walks a ConfigNode in one fixed order and fills a Config, checking every number for finiteness
 * and every count against its limits as soon as it is read. ValueNode implements ConfigNode over a
 * Value, raising the host's own error kinds and messages. The Value overload of readConfig wraps
 * its argument in such a node. Nodes made by item(), index() and unpack2() refer into the Value
 * they came from rather than holding their own copy.
 */
#include "orvanta/ptngen/config_reader.hpp"

#include <string>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::ptngen {

Config readConfig(const ConfigNode& cfg, Path path) {
    auto number = [](const ConfigNode& n, const char* what) {
        const double d = n.number(what);
        checkFinite(d, what);
        return d;
    };
    Config c;
    // The frequency is read first, so a zero frequency raises ZeroDivisionError from getWaveLen
    // before any other entry is looked at.
    c.waveLen = getWaveLen(number(*cfg.item("freq_hz"), "freq_hz"));
    // Every key lookup and pair unpacking runs before any value is read, so a missing key or a
    // pair of the wrong length is reported ahead of a bad number elsewhere.
    auto incidentDistance = cfg.item("incident")->item("distance");
    auto reflectionDistance = cfg.item("reflection")->item("distance");
    auto spacing = cfg.item("element_spacing")->unpack2();
    auto moduleMn = cfg.item("module_mn");
    auto antenna = cfg.item("antenna_size")->unpack2();
    auto gaps = cfg.item("edge_gap_size");
    auto incidentAngle = cfg.item("incident")->item("angle")->unpack2();
    auto reflectionAngle = cfg.item("reflection")->item("angle")->unpack2();

    // The lattice: half extents, element and module counts.
    number(*antenna.second, "antenna_size[1]");
    c.dx = number(*spacing.first, "element_spacing[0]");
    // Results are discarded: these calls only require each antenna side to be a finite number
    // before count() reads it below.
    number(*antenna.first, "antenna_size[0]");
    c.dy = number(*spacing.second, "element_spacing[1]");
    auto modulesX = moduleMn->index(0);
    auto modulesY = moduleMn->index(1);
    number(*modulesX, "module_mn[0]");
    number(*modulesY, "module_mn[1]");
    // count() demands an integer, so an antenna_size of [10.0, 10] passes the number checks above
    // and then raises TypeError here; true counts as 1.
    c.rowCnt = antenna.first->count();
    c.colCnt = antenna.second->count();
    checkAntennaCounts(c.rowCnt, c.colCnt);
    // Only the Vectorised path refuses an empty module at this point; the plain path reaches
    // checkSurfaceHasElements instead, with its own message.
    checkModuleHasElements(c.rowCnt, c.colCnt, path);

    // The module pitch.
    c.gapL = number(*gaps->index(0), "edge_gap_size[0]");
    // Gaps are fetched by index, so a list with fewer than four entries raises IndexError, and
    // entries past the fourth are ignored.
    c.gapR = number(*gaps->index(1), "edge_gap_size[1]");
    c.gapU = number(*gaps->index(2), "edge_gap_size[2]");
    c.gapD = number(*gaps->index(3), "edge_gap_size[3]");

    // The tiling.
    c.modulesY = modulesY->count();
    // Rows are counted before columns, so a bad second entry of module_mn is reported before a bad
    // first one.
    c.modulesX = modulesX->count();
    // perModule is already bounded by checkAntennaCounts, so rowCnt * colCnt cannot overflow here.
    checkModuleCounts(c.modulesX, c.modulesY, c.rowCnt * c.colCnt);

    // The focal points.
    c.incident.theta = number(*incidentAngle.first, "incident angle theta");
    c.incident.phi = number(*incidentAngle.second, "incident angle phi");
    c.reflection.theta = number(*reflectionAngle.first, "reflection angle theta");
    c.reflection.phi = number(*reflectionAngle.second, "reflection angle phi");
    c.incident.distance = number(*incidentDistance, "incident distance");
    c.reflection.distance = number(*reflectionDistance, "reflection distance");

    // This check runs on both paths and also catches a module count of zero, e.g. module_mn [0,
    // 3].
    checkSurfaceHasElements(c, path);
    return c;
}

namespace {

class ValueNode : public ConfigNode {
public:
    explicit ValueNode(const Value& v) : v_(v) {}

    Ptr item(const char* key) const override {
        if (!v_.isMap()) throw TypeError("'" + v_.typeName() + "' object is not subscriptable");
        const Value* found = v_.find(std::string_view(key));
        // The missing key is shown in repr form, as the host's KeyError shows it.
        if (!found) throw KeyError(pyfmt::reprText(key));
        return std::make_unique<ValueNode>(*found);
    }
    Ptr index(long i) const override {
        if (!v_.isList()) throw TypeError("'" + v_.typeName() + "' object is not subscriptable");
        // Only 0 through size-1 are accepted; a negative index raises IndexError as well, worded
        // for a tuple or a list to match the Value.
        if (i < 0 || static_cast<std::size_t>(i) >= v_.asList().size())
            throw Failure("IndexError", v_.isTuple() ? "tuple index out of range" : "list index out of range");
        return std::make_unique<ValueNode>(v_.asList()[static_cast<std::size_t>(i)]);
    }
    std::pair<Ptr, Ptr> unpack2() const override {
        if (!v_.isList()) throw TypeError("cannot unpack non-iterable " + v_.typeName() + " object");
        const auto& l = v_.asList();
        if (l.size() < 2)
            throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(l.size()) + ")");
        if (l.size() > 2) throw ValueError("too many values to unpack (expected 2)");
        return {std::make_unique<ValueNode>(l[0]), std::make_unique<ValueNode>(l[1])};
    }
    double number(const char* what) const override {
        // Bools read as 1.0 and 0.0, as the host's bools are integers.
        if (v_.isBool()) return v_.asBool() ? 1.0 : 0.0;
        if (!v_.isNumber()) throw TypeError(std::string(what) + " must be a number, not '" + v_.typeName() + "'");
        return v_.asDouble();
    }
    std::int64_t count() const override {
        // A bool counts as 0 or 1; a real number, even a whole one like 3.0, raises TypeError.
        if (v_.isBool()) return v_.asBool();
        if (!v_.isInt()) throw TypeError("'" + v_.typeName() + "' object cannot be interpreted as an integer");
        return v_.asInt();
    }

private:
    // A reference, not a copy: the Value handed to valueNode, and every element reached through
    // it, must outlive all nodes made from it.
    const Value& v_;
};

}  // namespace

ConfigNode::Ptr valueNode(const Value& v) { return std::make_unique<ValueNode>(v); }

// The temporary node lives until readConfig returns, which covers every child node made during
// reading.
Config readConfig(const Value& cfg, Path path) { return readConfig(*valueNode(cfg), path); }

}  // namespace orvanta::ptngen
