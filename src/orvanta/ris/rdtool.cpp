#include "orvanta/ris/rdtool.hpp"

#include <string>

namespace orvanta::ris {

void RISRdtool::initDevCmd() {
    RISController::initDevCmd();
    cmdList().erase("_qLoaderVer");
}

void RISRdtool::onConstructed() {
    // The controller's bring-up reaches this class's getRISModuleInfo, so no
    // module query goes out; the version queries do.
    RISController::onConstructed();
    if (auto info = currentDevClassInfo()) logger().debug("{} init", info->className);
    setDfuSupport(false);
}

RetType RISRdtool::getRISModuleInfo() {
    Value info = *createDefaultModuleInfo(Value(std::int64_t{28000}), true);
    updateFreqConfig(info);
    return RetType::ok(std::move(info));
}

RetType RISRdtool::getNetInfo() {
    std::string msg = "Not support for getting network info on RD Tool";
    logger().log(log::ERROR, msg);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, std::move(msg));
}

}  // namespace orvanta::ris
