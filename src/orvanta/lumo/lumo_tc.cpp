// Temperature compensation: four steps per IC (TXC, TXQ, RXC, RXQ), written
// per chain when the device's dynamic compensation is off.
#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/text.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/lumo/lumo.hpp"
#include "orvanta/lumo/replies.hpp"

namespace orvanta::lumo {

using checked::item;
using host::checkedAdd;

namespace {

constexpr std::size_t kTcFields = 4;

std::string decimal(const Value& v) {
    if (!v.isInt() && !v.isBool()) throw TypeError("%d format: a real number is required, not " + v.typeName());
    return pyfmt::str(Value(v.isBool() ? std::int64_t{v.asBool()} : v.asInt()));
}

}  // namespace

void Lumo::constructDefaultTC(const Value& perIcConfig) {
    if (auto large = layoutTooLarge()) throw ValueError(*large);
    for (std::int64_t ics : layout_.chainIcMap) {
        Value chain = Value::list();
        // Values copy: every IC entry is a list of its own.
        for (std::int64_t i = 0; i < ics; ++i) chain.push(perIcConfig);
        tcConfigDefault_.push(std::move(chain));
    }
}

RetType Lumo::queryTCEnable() {
    RetType r = callKey("_queryTCEnable");
    if (!r.isOk()) logger().error("Query TC enable failed: {}", r.msg ? *r.msg : "None");
    else logger().info("Query TC enable: {}", decimal(r.data));
    return r;
}

RetType Lumo::queryTCConfig() {
    RetType enabled = queryTCEnable();
    if (!enabled.isOk()) return enabled;
    if (!(enabled.data == Value(std::int64_t{1}))) return RetType::ok(tcConfig_);
    RetType reply = callKey("_queryTCConfig");
    // An entry of a dual-polarisation model holds one group per
    // polarisation, which four values per IC would overwrite: the reply is
    // handed over as it came, the configuration kept.
    if (layout_.polarizations > 1) {
        if (reply.isOk()) logger().info("Query TC config: {}", pyfmt::str(reply.data));
        return reply;
    }
    // A failed exchange brought no values: its failure is the answer.
    if (!reply.isOk()) return reply;
    if (!reply.data.isText()) throw TypeError("no TC configuration in the reply: " + pyfmt::str(reply.data));
    logger().info("Query TC config: {}", pyfmt::str(reply.data));
    const std::string& text = reply.data.asText();
    // A device without the query answers nothing where values are needed.
    std::int64_t needed = 0;
    for (std::int64_t ics : layout_.chainIcMap) needed = checkedAdd(needed, ics, "IC count");
    if (text.empty() && needed > 0) return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "Device not support this command");

    // Read into a copy: a short or unreadable reply leaves the configuration whole.
    tcConfig_ = readTCParams(text, layout_.chainIcMap, layout_.icOrder, tcConfig_);
    return RetType::ok(tcConfig_);
}

RetType Lumo::checkTCConfig() {
    RetType enabled = queryTCEnable();
    if (!enabled.isOk()) return enabled;
    if (enabled.data == Value(std::int64_t{0})) {
        for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
            RetType s = setTCChainConfig(static_cast<std::int64_t>(c));
            if (!s.isOk()) return s;
        }
    }
    return RetType::ok();
}

RetType Lumo::setTCChainConfig(std::int64_t chainIdx) {
    if (utils::fromLib()) utils::setFuncName("SetTC");
    const std::string tag = utils::getFuncName(std::string_view("_setTCChainConfig"));
    try {
        if (layout_.polarizations > 1) return RetType::ok();
        const std::int64_t n = item(layout_.chainIcMap, chainIdx);
        const Value& chain = item(tcConfig_, chainIdx);
        std::string line = "TC_MODULE_CTRL_ " + pyfmt::str(Value(n)) + "," + pyfmt::str(Value(chainIdx));
        for (std::int64_t p = 0; p < n; ++p) {
            const Value& ic = item(chain, item(layout_.icOrder, p));
            for (std::size_t f = 0; f < kTcFields; ++f) line.append(",").append(decimal(item(ic, static_cast<std::int64_t>(f))));
        }
        logger().debug("{}(): TC config {}", tag, line);
        RetType r = sendCMD(Value(line), RspType::RSP_INT);
        // A failed send carries no status: that is a fault, not a refusal.
        const std::string status = decimal(r.data);
        if (!r.isOk() || !(r.data == Value(std::int64_t{0})))
            return failNamed(RetCode::ERROR_BF_TC,
                             tag + "(): " + enumInfo<RetCode>().textOf(static_cast<std::int64_t>(r.code)) + ":" + status);
        logger().debug("{}(): {}", tag, status);
        return r;
    } catch (const std::exception& e) {
        std::string msg = tag + " exception";
        logger().exception(msg, e);
        return RetType(RetCode::ERROR_BF_TC, msg);
    }
}

// ---- temperature read-back ------------------------------------------------------

RetType Lumo::getTemperatureADC() {
    Value adc = Value::list();
    for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
        RetType r = sendCMD(Value("MODULE_READBACK:M" + pyfmt::str(Value(static_cast<std::int64_t>(c)))),
                            RspType::RSP_STRING);
        logger().info("TC: {}", pyfmt::str(r.data));
        // A chain whose exchange failed has no values: the failure is the
        // answer, and later chains are not read.
        if (!r.isOk()) return r;
        if (!r.data.isText()) throw TypeError("no read-back in the reply: " + pyfmt::str(r.data));
        auto groups = readReadback(r.data.asText(), layout_.chainIcMap[c], layout_.icOrder);
        if (!groups)
            return fail(RetCode::ERROR_METHOD_NOT_SUPPORT, "Device not support this command due to invalid response count");
        for (const ReadbackGroup& g : *groups) {
            logger().debug("temp_sense: {}", g[0]);
            adc.push(Value(g[0]));
            for (std::size_t k = 1; k < g.size(); ++k) logger().debug("pdet{}: {}", k, g[k]);
        }
    }
    return RetType::ok(std::move(adc));
}

}  // namespace orvanta::lumo
