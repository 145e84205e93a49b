/*
 * Adds the Jorn box's commands to the core converter's table and answers its serial-number and
 * LO-configuration queries. Construction runs the core's steps, turns on DFU support, rebuilds the
 * structure and then adds 100000 to the external reference's supported frequencies. Each query
 * stops at the first reply that is not OK and returns it.
 */
#include "orvanta/converter/jorn.hpp"

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"

namespace orvanta::converter {

void Jorn::initDevCmd() {
    UDConverter::initDevCmd();
    auto& t = cmdList();
    t.set("_qSN", {"GET_HOLLIN_SN", RspType::RSP_STRING});
    t.set("_qModSN", {"GET_MODULE_SN", RspType::RSP_STRING});
    t.set("_getLOConfig", {"GET_LO_CONFIG", RspType::RSP_STRING});
    t.set("_setLOConfig", {"SET_LO_CONFIG", RspType::RSP_STRING});
    t.set("_queryStaticIP", {"GET_STATIC_IP", RspType::RSP_STRING});
}

void Jorn::onConstructed() {
    UDConverter::onConstructed();
    logger().debug("{} init", "DevJorn");
    setDfuSupport(true);
    initDevStruct();
    // Accepted from the end of construction on: the bring-up ran with the
    // core's list.
    if (refExternal()) {
        // The reference description is copied, extended and stored back; nothing changes when it
        // has no "supported_freq" list.
        Value external = *refExternal();
        if (Value* supported = external.find("supported_freq"); supported && supported->isList()) {
            supported->push(Value(100000));
            setRefExternal(std::move(external));
        }
    }
}

RetType Jorn::querySN(UD_SN_TYPE snType) {
    Value sns = Value::map();
    if (flagHas(snType, UD_SN_TYPE::HOLLIN_UNIT)) {
        RetType r = callKey("_qSN");
        if (!r.isOk()) return r;
        sns.set(Value("HOLLIN_UNIT"), r.data);
    }
    if (flagHas(snType, UD_SN_TYPE::VESK_UNIT)) {
        RetType r = callKey("_qModSN");
        if (!r.isOk()) return r;
        sns.set(Value("VESK_UNIT"), r.data);
    }
    // Asking for one unit gives its bare serial, for example only the HOLLIN_UNIT string; asking
    // for both gives a map keyed by unit name.
    if (sns.asMap().size() == 1) return RetType::ok(sns.asMap().front().second);
    return RetType::ok(std::move(sns));
}

RetType Jorn::getLOConfig(bool returnIntValue) {
    RetType r = callKey("_getLOConfig");
    if (!r.isOk()) return r;
    // The reply is parsed as an integer and kept as a number or turned into a member, and a number
    // with no member throws ValueError to the caller.
    const std::int64_t n = host::parseInt(replyText(r.data));
    Value lo(n);
    if (!returnIntValue) {
        auto member = enumFromValue<UD_LO_CONFIG>(n);
        if (!member) throw ValueError(pyfmt::repr(n) + " is not a valid UD_LO_CONFIG");
        lo = Value(*member);
    }
    Value m = Value::map();
    m.set(Value("lo"), std::move(lo));
    r.data = std::move(m);
    logger().info("Get LO config: {}", pyfmt::str(r.data));
    return r;
}

RetType Jorn::setLOConfig(UD_LO_CONFIG config) {
    logger().info("Setting LO config to {}", pyfmt::str(Value(config)));
    // The config is sent as its number's text; the reply data is discarded and an OK result with
    // no data is returned.
    RetType r = callKey("_setLOConfig", Value(pyfmt::repr(static_cast<std::int64_t>(config))));
    if (!r.isOk()) return r;
    return RetType::ok();
}

}  // namespace orvanta::converter
