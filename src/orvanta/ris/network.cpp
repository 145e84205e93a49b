// Network settings: the controller's MAC, IP mode and static address
// settings, read together and set one at a time.
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/operations.hpp"
#include "orvanta/ris/replies.hpp"
#include "orvanta/ris/ris_controller.hpp"

namespace orvanta::ris {

// Five queries are sent by key, and ip is taken from address() rather than queried.
RetType RISController::getNetInfo() {
    struct Query {
        const char* name;
        const char* key;
    };
    static constexpr std::array<Query, 5> kQueries{{{"mac", "_qMAC"},
                                                    {"ip_mode", "_qIPMode"},
                                                    {"static_ip", "_queryStaticIP"},
                                                    {"subnet_mask", "_qSubnetMsk"},
                                                    {"gateway", "_qGateway"}}};
    // Every query goes out before any answer is looked at.
    std::array<RetType, kQueries.size()> results;
    for (std::size_t i = 0; i < kQueries.size(); ++i) results[i] = callKey(kQueries[i].key);
    // The first failure in table order is returned, with its message prefixed by the setting's
    // name.
    for (std::size_t i = 0; i < kQueries.size(); ++i) {
        RetType& r = results[i];
        if (r.isOk()) continue;
        std::string msg = std::string("Get ") + kQueries[i].name + " error: " + (r.msg ? *r.msg : "None");
        logger().log(log::ERROR, msg);
        r.msg = std::move(msg);
        return std::move(r);
    }
    const Value& modeText = results[1].data;
    const std::string text = pyfmt::str(modeText);
    // The IP mode must be text holding an integer; anything else throws ValueError with the text
    // shown.
    const std::optional<std::string> digits = modeText.isText() ? integerText(text) : std::nullopt;
    if (!digits) throw ValueError("invalid literal for int() with base 10: " + pyfmt::reprText(text));
    // An integer past 64 bits is still one: it names no mode either.
    const std::optional<std::int64_t> number = pyfmt::parseInt(*digits);
    if (!number) throw ValueError(*digits + " is not a valid IPMode");
    // An integer naming no IPMode also throws.
    const std::optional<IPMode> mode = enumFromValue<IPMode>(*number);
    if (!mode) throw ValueError(pyfmt::repr(*number) + " is not a valid IPMode");
    return RetType::ok(Value::map({{"mac", std::move(results[0].data)},
                                   {"ip_mode", Value(*mode)},
                                   {"ip", address()},
                                   {"static_ip", std::move(results[2].data)},
                                   {"subnet_mask", std::move(results[3].data)},
                                   {"gateway", std::move(results[4].data)}}));
}

// The value is passed as given; this method makes no range or format check before the operation.
RetType RISController::setIPMode(std::int64_t ipMode) { return device::runOperation(*this, ops::setIPMode, Value(ipMode)); }

RetType RISController::setSubnetMsk(const std::string& mask) {
    return device::runOperation(*this, ops::setSubnetMask, Value(mask));
}

RetType RISController::setGateway(const std::string& gateway) {
    return device::runOperation(*this, ops::setGateway, Value(gateway));
}

}  // namespace orvanta::ris
