// The calibration store's step-data query: the entries of a chain's
// channels at their requested gains and phases for each candidate COM step,
// read from the table in use or asked of the table database in one batch.
#include "orvanta/tables/calibration.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/interrupt.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/tables/calibration_store_detail.hpp"

namespace orvanta::tables {

using cali_detail::at;
using cali_detail::atIndex;
using cali_detail::listArg;
using cali_detail::QueueGuard;
using cali_detail::StoreLock;

namespace {

// A host object of a caller's value, as its texts were when it was handed
// over (a failure to give one is given again where the text is asked for).
class ShownObject final : public Object {
public:
    explicit ShownObject(const Object& o) : typeName_(o.typeName()), number_(o.hostNumber()) {
        try {
            repr_ = o.repr();
        } catch (...) {
            reprFailure_ = std::current_exception();
        }
        try {
            str_ = o.str();
        } catch (...) {
            strFailure_ = std::current_exception();
        }
    }
    std::string typeName() const override { return typeName_; }
    std::string repr() const override {
        if (reprFailure_) std::rethrow_exception(reprFailure_);
        return repr_;
    }
    std::string str() const override {
        if (strFailure_) std::rethrow_exception(strFailure_);
        return str_;
    }
    // A float or int subclass is still the number it stood for.
    HostNumber hostNumber() const override { return number_; }

private:
    std::string typeName_, repr_, str_;
    HostNumber number_;
    std::exception_ptr reprFailure_, strFailure_;
};

bool holdsObject(const Value& v) {
    if (v.isObject()) return true;
    if (v.isList())
        return std::any_of(v.asList().begin(), v.asList().end(), [](const Value& e) { return holdsObject(e); });
    if (v.isMap())
        return std::any_of(v.asMap().begin(), v.asMap().end(),
                           [](const auto& kv) { return holdsObject(kv.first) || holdsObject(kv.second); });
    return false;
}

Value shownCopy(const Value& v) {
    if (v.isObject()) return Value(std::make_shared<ShownObject>(*v.asObject()));
    if (v.isList()) {
        Value::List l;
        l.reserve(v.asList().size());
        for (const Value& e : v.asList()) l.push_back(shownCopy(e));
        return Value(std::move(l), v.isTuple());
    }
    if (v.isMap()) {
        Value::Map m;
        m.reserve(v.asMap().size());
        for (const auto& [k, e] : v.asMap()) m.emplace_back(shownCopy(k), shownCopy(e));
        return Value(std::move(m));
    }
    return v;
}

// A caller's value whose text the store may print while it holds its lock:
// a Python object in it has its text taken now, before the lock, since
// taking it runs the caller's code, which may use this store.
const Value& shownBeforeLock(const Value& v, std::optional<Value>& copy) {
    if (!holdsObject(v)) return v;
    copy = shownCopy(v);
    return *copy;
}


// The entry keys of one board, in `channel` order: "<ch>_<gain x 10>_<phase>"
// with the gain truncated toward zero, as the table parser forms them.
std::vector<std::string> entryKeys(const Value& channel, const Value& gains, const Value& phases) {
    std::vector<std::string> keys;
    keys.reserve(channel.size());
    for (const Value& ch : channel.asList()) {
        if (!ch.isInt())
            throw TypeError("list indices must be integers or slices, not " + ch.typeName());
        const Value& g = atIndex(gains, ch.asInt() - 1);
        const Value& p = atIndex(phases, ch.asInt() - 1);
        if (!g.isNumber() && !g.isBool())
            throw TypeError("can't multiply sequence by non-int of type 'float'");
        const std::string chText = pyfmt::str(ch);
        if (p.isInt()) {
            keys.push_back(caliDataKey(chText, g.asDouble(), p.asInt()));
        } else {
            std::string k = caliDataKey(chText, g.asDouble(), 0);
            k.resize(k.size() - 1);
            keys.push_back(k + pyfmt::str(p));
        }
    }
    return keys;
}

}  // namespace

Value CalibrationTableManager::getComData(const std::string& rfMode, std::int64_t boards, std::int64_t chip,
                                          const Value& channelGiven, const Value& gainGiven, const Value& phaseGiven,
                                          const Value& comListGiven) {
    std::optional<Value> copies[4];
    const Value& channel = shownBeforeLock(channelGiven, copies[0]);
    const Value& gain = shownBeforeLock(gainGiven, copies[1]);
    const Value& phase = shownBeforeLock(phaseGiven, copies[2]);
    const Value& comList = shownBeforeLock(comListGiven, copies[3]);
    StoreLock lk(mu_);
    Value::List result;
    QueueGuard guard{source_ == Source::Database && boards > 0 ? db_.get() : nullptr};
    try {
        const bool debug = logger_.enabled(log::DEBUG);
        const std::string chipName = "DATA_CHIP_" + pyfmt::repr(chip);
        std::string allKeys;
        for (std::int64_t ic = 0; ic < boards; ++ic) {
            const bool apply = ic == boards - 1;
            const std::string bk = "BOARD_" + pyfmt::repr(ic + 1);
            const Value& g = atIndex(gain, ic);
            const Value& p = atIndex(phase, ic);
            const Value& coms = atIndex(comList, ic);
            if (debug)
                logger_.debug("[ComData] key: {}, {}/{}/{} gain/phase: {}/{} with com list: {}", rfMode, ic, chip,
                              pyfmt::str(channel), pyfmt::str(g), pyfmt::str(p), pyfmt::str(coms));
            std::vector<std::string> keys;
            if (!listArg(coms).empty()) keys = entryKeys(channel, g, p);
            if (source_ != Source::Database) {
                comDataOfFile(rfMode, bk, chipName, coms, keys, result);
                continue;
            }
            Value::List icKeys;
            icKeys.reserve(coms.size() * keys.size());
            for (const Value& com : coms.asList()) {
                if (!com.isText()) throw TypeError("sequence item 2: expected str instance, " + com.typeName() + " found");
                const std::string prefix = rfMode + "." + chipName + "." + com.asText() + ".";
                for (const std::string& k : keys) {
                    if (!allKeys.empty()) allKeys += '-';
                    allKeys += prefix;
                    allKeys += k;
                    icKeys.push_back(Value::list({Value(rfMode), Value(chipName), com, Value(k)}));
                }
            }
            if (!apply) {
                db_->query(Value(std::move(icKeys)), bk, false);
                continue;
            }
            Value table;
            const auto hit = allComData_.find(allKeys);
            if (hit != allComData_.end() && !hit->second.isNone()) {
                logger_.debug("[ComData] Fetched from cache");
                table = hit->second;
            } else {
                const bool alone = boards == 1 && icKeys.size() == 1;
                const std::string onlyKey = alone ? allKeys : std::string();
                table = db_->query(Value(std::move(icKeys)), bk, true).data;
                // The database unwraps the answer of a single key to the bare
                // entry; put the key back so it splits like any other answer.
                if (alone) table = Value::map({{Value(onlyKey), std::move(table)}});
            }
            db_->cleanQueryCache();
            if (table.isMap()) table = Value::list({std::move(table)});
            if (debug) logger_.debug("[ComData] Fetched from {} boards: {}", boards, pyfmt::str(table));
            // Split into a scratch list first: an answer that cannot be split
            // is neither kept nor half-delivered.
            Value::List split;
            splitComRuns(table, split);
            if (hit == allComData_.end() || hit->second.isNone()) allComData_[allKeys] = table;
            for (Value& m : split) result.push_back(std::move(m));
        }
    } catch (const base::Interrupted&) {
        // The host stopped the call (a value's text, a request): the caller
        // raises the stop, and logs no failure of the fetch.
        throw;
    } catch (const std::exception& e) {
        logger_.exception("Exception to fetch ComData", e);
    }
    return Value::list(std::move(result));
}

void CalibrationTableManager::comDataOfFile(const std::string& rfMode, const std::string& bk,
                                            const std::string& chipName, const Value& coms,
                                            const std::vector<std::string>& keys, Value::List& result) {
    const Value& chipLevel = at(at(at(tableOrNone(), bk), rfMode), chipName);
    Value comData = Value::map();
    for (const Value& com : coms.asList()) {
        if (comData.find(com)) continue;  // a repeated COM name is looked up once
        if (!com.isText()) throw TypeError("can only concatenate str (not \"" + com.typeName() + "\") to str");
        const Value& level = at(chipLevel, com.asText());
        Value::List chData;
        chData.reserve(keys.size());
        for (const std::string& k : keys) {
            if (!level.isMap()) at(level, k);  // the type error of a level that is no map
            Value entry;
            if (findEntry(level, k, entry)) {
                chData.push_back(std::move(entry));
            } else {
                logger_.error("[{}] Can not find the ComData from key: {}", com.asText(), k);
                chData.emplace_back();
            }
        }
        comData.set(com, Value(std::move(chData)));
    }
    if (logger_.enabled(log::DEBUG)) logger_.debug("[ComData] Fetched from {}: {}", bk, pyfmt::str(comData));
    result.push_back(std::move(comData));
}

bool CalibrationTableManager::findEntry(const Value& level, std::string_view key, Value& out) {
    if (const CaliStepLevel* steps = table_ ? table_->steps(level) : nullptr) {
        const std::size_t e = steps->find(key);
        if (e != CaliStepLevel::npos) out = steps->value(e);
        return e != CaliStepLevel::npos;
    }
    // A table loaded as raw JSON keeps its step data as maps. Such a level
    // holds thousands of entries and every chain of every beam steer looks
    // hundreds of them up: search it by hash, not in turn.
    constexpr std::size_t kIndexFrom = 32;
    const Value* found = nullptr;
    if (level.size() < kIndexFrom) {
        found = level.find(key);
    } else {
        auto [it, fresh] = levelIndex_.try_emplace(&level);
        if (fresh) {
            it->second.reserve(level.size());
            // The first of equal keys wins, as a look-up in turn would find it.
            for (const auto& [k, v] : level.asMap())
                if (k.isText()) it->second.emplace(k.asText(), &v);
        }
        const auto e = it->second.find(key);
        if (e != it->second.end()) found = e->second;
    }
    if (found) out = *found;
    return found != nullptr;
}

void CalibrationTableManager::splitComRuns(const Value& table, Value::List& result) const {
    for (const Value& element : listArg(table)) {
        if (!element.isMap()) throw TypeError("'" + element.typeName() + "' object has no attribute 'keys'");
        Value comData = Value::map();
        for (const auto& [key, value] : element.asMap()) {
            if (!key.isText()) throw TypeError("'" + key.typeName() + "' object has no attribute 'split'");
            const std::string& k = key.asText();
            const auto d1 = k.find('.');
            const auto d2 = d1 == std::string::npos ? d1 : k.find('.', d1 + 1);
            if (d2 == std::string::npos) checked::indexError();
            const auto d3 = k.find('.', d2 + 1);
            const std::string_view com =
                std::string_view(k).substr(d2 + 1, d3 == std::string::npos ? std::string::npos : d3 - d2 - 1);
            // A COM whose keys come back in two runs keeps both runs.
            Value* chData = comData.find(com);
            if (!chData) {
                comData.set(Value(com), Value::list());
                chData = comData.find(com);
            }
            chData->push(value);
        }
        result.push_back(std::move(comData));
    }
}

}  // namespace orvanta::tables
