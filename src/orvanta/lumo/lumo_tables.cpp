// Calibration and antenna-kit table loading, and the kit choice.
#include "orvanta/base/checked.hpp"
#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

using checked::item;

namespace {

const Value& entry(const Value& map, std::string_view key) {
    const Value* v = map.isMap() ? map.find(key) : nullptr;
    if (!v) throw KeyError("'" + std::string(key) + "'");
    return *v;
}

// The maximum of a [minimum, maximum] range.
const Value& rangeMax(const Value& range) { return item(range, 1); }

Value& child(Value& tree, std::string_view key) {
    Value* v = tree.isMap() ? tree.find(key) : nullptr;
    if (!v) throw KeyError("'" + std::string(key) + "'");
    return *v;
}

}  // namespace

RetType Lumo::loadCalibrationTable(bool forceLoad) {
    if (auto refused = denyWhenCustomCalibration("_loadCalibrationTable")) return std::move(*refused);
    if (!caliMgt_) {
        // The store reads a table of the layout's boards and channels.
        if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_CALI_PARSE, *large);
        auto [boards, ics, channels] = getRFLayout();
        caliMgt_ = std::make_shared<tables::CalibrationTableManager>(
            sn(), freqGHz(), tables::CaliLayout{boards, ics, channels}, layout_.polarizations > 1, isWebMode(), true, freq_);
    }
    if (!forceLoad) return RetType::ok();

    // A dual-polarisation store holds its table from creation on.
    if (layout_.polarizations == 1) {
        RetType parsed = caliMgt_->parse(freqGHz(), false, freq_);
        if (!parsed.isOk()) return parsed;
    }
    tcConfig_ = caliMgt_->getTC();
    logger().debug("Update TC config: {} from cali table", pyfmt::str(tcConfig_));

    // The ranges must be in hand before any gain is preset: a failed query
    // (table database down) leaves the trees as they were.
    RetType dr = caliMgt_->getDR();
    if (!dr.isOk()) return dr;
    for (const auto& mode : enumInfo<RFMode>().members) {
        const Value& ranges = entry(dr.data, mode.name);
        Value& modeTree = child(uiConfig_, mode.name);
        if (layout_.polarizations > 1) {
            for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
                const std::string_view pol = enumName(p);
                fillConfigData(child(child(modeTree, pol), "GAIN"), rangeMax(entry(ranges, pol)));
            }
        } else {
            fillConfigData(child(modeTree, "GAIN"), rangeMax(ranges));
        }
    }
    return checkTCConfig();
}

void Lumo::fillConfigData(Value& config, const Value& data) const {
    for (std::size_t c = 0; c < layout_.chainIcMap.size(); ++c) {
        Value& chain = item(config, static_cast<std::int64_t>(c));
        for (std::int64_t i = 0; i < layout_.chainIcMap[c]; ++i) {
            Value& ic = item(chain, i);
            for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) item(ic, k) = data;
        }
    }
}

RetType Lumo::loadAAKitTable(bool preLoad) {
    if (auto refused = denyWhenCustomCalibration("_loadAAKitTable")) return std::move(*refused);
    if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_BF_AAKIT, *large);
    aakitMgt_ = std::make_shared<tables::AAKitTableManager>(devtype(), totalChannels(), "files/", layout_.polarizations,
                                                            supportDevTypes_, isWebMode());
    if (!preLoad) return RetType::ok();
    if (layout_.polarizations > 1) return constructDefaultAAKit();
    return aakitMgt_->parse();
}

RetType Lumo::constructDefaultAAKit() {
    throw AttributeError("'" + typeName() + "' object has no attribute '_constructDefaultAAKit'");
}

RetType Lumo::selectAAKit(const std::string& kitName) {
    if (auto refused = denyWhenCustomCalibration("selectAAKit")) return std::move(*refused);
    // Bring-up stopped before its kit stage: there is nothing to choose from.
    if (!aakitMgt_) return fail(RetCode::ERROR_BF_NO_AAKIT, "AAKit table is not loaded, can't select " + kitName);
    RetType r = aakitMgt_->selectAAKit(kitName);
    if (!r.isOk()) return r;
    // Kept even before a beam table exists, so the first beam-table load
    // uses the kit chosen.
    aakitName_ = kitName;
    std::shared_ptr<tables::BeamPatternTableManager> beam = beamMgt_;
    if (!beam) return r;
    beam->updateAAKit(kitName);
    // The web host keeps its own beam tables.
    if (isWebMode()) return r;
    RetType loaded = beam->load(freq_, kitName);
    return loaded.isOk() ? r : loaded;
}

}  // namespace orvanta::lumo
