// VornetPlon: the cell's evaluation board, one chain of one IC at 28 GHz.
// Its share of construction runs after the cell's (the mode read-back
// included), so it overrides what the cell set.
#include "orvanta/vornet/vornet.hpp"

namespace orvanta::vornet {

void VornetPlon::onConstructed() {
    Vornet::onConstructed();
    auto info = currentDevClassInfo();
    logger().debug("{} init", info ? info->className : std::string_view("None"));
    setChainIcMap({1});
    setFreq(Value(std::int64_t{28}));
    // TXC, TXQ, RXC, RXQ of each polarisation.
    auto tc = [] { return Value::list({Value(std::int64_t{8}), Value(std::int64_t{6}), Value(std::int64_t{2}), Value(std::int64_t{11})}); };
    constructDefaultTC(Value::list({tc(), tc()}));
}

}  // namespace orvanta::vornet
