#include "orvanta/lumo/lumo.hpp"

#include <algorithm>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/host_values.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/utils.hpp"
#include "orvanta/tables/table_db.hpp"

namespace orvanta::lumo {

using host::checkedAdd;
using host::checkedMul;

namespace {

// The most channels (and ICs, and boards) a layout may have: far above any
// instrument, and low enough that the trees, tables and lines made per
// channel stay a few megabytes. A layout beyond is refused before anything
// is made for it.
constexpr std::int64_t kMaxLayoutChannels = std::int64_t{1} << 16;

template <RegisteredEnum E>
std::string textOf(E e) {
    return enumInfo<E>().textOf(static_cast<std::int64_t>(e));
}

std::string msgOf(const RetType& r) { return r.msg ? *r.msg : "None"; }

}  // namespace

Lumo::Lumo(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<comm::DevConnection> connection, DevInterface devinterface)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), devinterface) {
    setDfuSupport(true);
}

Lumo::Lumo(RestoreTag t) : Device(t) { setDfuSupport(true); }

Lumo::~Lumo() {
    // A beam store kept elsewhere may be running one of this device's checks
    // on another thread: wait for it, and leave the next one nothing to reach.
    // A destructor must not throw from that wait, a stop included.
    auto held = teardownLock();
    *self_ = nullptr;
}

RetType Lumo::fail(RetCode code, std::string msg) const {
    logger().log(log::ERROR, msg);
    return RetType(code, std::move(msg));
}

RetType Lumo::failNamed(RetCode code, const std::string& body) const {
    logger().log(log::ERROR, body);
    return RetType(code, "[" + sn() + "] " + body);
}

// ---- construction and layout ---------------------------------------------------

void Lumo::initDevCmd() {
    Device::initDevCmd();
    device::CmdTable& t = cmdList();
    t.set("_initBF", {"INIT 0", RspType::RSP_INT});
    t.set("_setDFUMode", {"IAPEnable 1", RspType::RSP_INT});
    t.set("_queryTCEnable", {"QUERY_TC_SWITCH", RspType::RSP_INT});
    t.set("_queryTCConfig", {"QUERY_TC_PARAMS", RspType::RSP_STRING});
    t.set("_queryTDBS", {"QUERY_TDBS_SWITCH", RspType::RSP_BOOL});
    t.set("_queryFBS", {"QUERY_FBS_SWITCH", RspType::RSP_BOOL});
    t.set("_queryExtSPI", {"QUERY_ExternalSPI?", RspType::RSP_BOOL});
    t.set("_setExtSPI", {"ExternalSPI:EN_", RspType::RSP_INT});
    t.set("_setFastBeamMode", {"FAST_BEAM_MODE_", RspType::RSP_INT});
}

void Lumo::onConstructed() {
    logger().debug("DevLumo init");
    RetType fw = queryFWVer();
    if (fw.isOk()) setFwVer(VER(pyfmt::str(fw.data)));
    // Written whether or not the query answered, so the log shows what the
    // device runs with.
    logger().info("FW: {}", fwVer().str());
}

std::tuple<std::int64_t, std::int64_t, std::int64_t> Lumo::getRFLayout() const {
    if (utils::fromLib()) utils::setFuncName("RF layout");
    logger().info("{}: {} * {} * {}", utils::getFuncName(std::string_view("_getRFLayout")), layout_.boards,
                  layout_.icsPerBoard, layout_.channelsPerIc);
    return {layout_.boards, layout_.icsPerBoard, layout_.channelsPerIc};
}

RetType Lumo::getBoardCount() const { return RetType::ok(Value(layout_.boards)); }

RetType Lumo::getChannelCount(bool inBoard) const {
    const std::int64_t perBoard = checkedMul(layout_.icsPerBoard, layout_.channelsPerIc, "channel count");
    return RetType::ok(Value(inBoard ? perBoard : checkedMul(layout_.boards, perBoard, "channel count")));
}

std::int64_t Lumo::totalChannels() const {
    return checkedMul(checkedMul(layout_.boards, layout_.icsPerBoard, "channel count"), layout_.channelsPerIc, "channel count");
}

std::int64_t Lumo::mappedChannels() const {
    std::int64_t ics = 0;
    for (std::int64_t n : layout_.chainIcMap) ics = checkedAdd(ics, std::max<std::int64_t>(n, 0), "IC count");
    return checkedMul(ics, std::max<std::int64_t>(layout_.channelsPerIc, 0), "channel count");
}

std::optional<std::string> Lumo::layoutTooLarge() const {
    constexpr std::int64_t cap = kMaxLayoutChannels;
    // Every factor is checked before it multiplies, so no product here
    // passes 2^48.
    const std::int64_t boards = std::max<std::int64_t>(layout_.boards, 0);
    const std::int64_t ics = std::max<std::int64_t>(layout_.icsPerBoard, 0);
    const std::int64_t channels = std::max<std::int64_t>(layout_.channelsPerIc, 0);
    bool large = boards > cap || ics > cap || channels > cap || boards * ics > cap || boards * ics * channels > cap ||
                 static_cast<std::int64_t>(layout_.chainIcMap.size()) > cap;
    std::int64_t mapped = 0;
    for (std::size_t c = 0; c < layout_.chainIcMap.size() && !large; ++c) {
        mapped += std::max<std::int64_t>(layout_.chainIcMap[c], 0);
        large = mapped > cap || mapped * channels > cap;
    }
    if (!large) return std::nullopt;
    return "The layout is too large: " + pyfmt::repr(layout_.boards) + " boards x " + pyfmt::repr(layout_.icsPerBoard) +
           " ICs x " + pyfmt::repr(layout_.channelsPerIc) + " channels on " +
           pyfmt::repr(static_cast<std::int64_t>(layout_.chainIcMap.size())) + " chains (at most " + pyfmt::repr(cap) +
           " boards, ICs or channels)";
}

// ---- bring-up -------------------------------------------------------------------

RetType Lumo::initBF(const std::optional<Value>& /*slots*/) { return callKey("_initBF"); }

Value Lumo::buildConfigTree() const {
    if (auto large = layoutTooLarge()) throw ValueError(*large);
    // Field templates: per chain, per IC, a channel list (one value for COM_STEP).
    auto fieldTemplate = [this](ChField f) {
        Value chains = Value::list();
        for (std::int64_t ics : layout_.chainIcMap) {
            Value chain = Value::list();
            for (std::int64_t i = 0; i < ics; ++i) {
                if (f == ChField::COM_STEP) {
                    chain.push(Value(std::int64_t{0}));
                } else {
                    Value channels = Value::list();
                    for (std::int64_t k = 0; k < layout_.channelsPerIc; ++k) channels.push(Value(std::int64_t{0}));
                    chain.push(std::move(channels));
                }
            }
            chains.push(std::move(chain));
        }
        return chains;
    };
    // Values copy deeply, so no list is shared anywhere in the tree.
    Value fields = Value::map();
    for (const auto& m : enumInfo<ChField>().members) fields.set(Value(m.name), fieldTemplate(static_cast<ChField>(m.value)));
    Value tree = Value::map();
    for (const auto& mode : enumInfo<RFMode>().members) {
        if (layout_.polarizations > 1) {
            Value pols = Value::map();
            for (POLARIZATION p : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL})
                pols.set(Value(enumName(p)), fields);
            tree.set(Value(mode.name), std::move(pols));
        } else {
            tree.set(Value(mode.name), fields);
        }
    }
    return tree;
}

RetType Lumo::instanceInit(bool isCustomCalibration) {
    try {
        if (!checkState(DevInitState::ST_COMM))
            return RetType(RetCode::ERROR_INIT_OBJECT,
                           "Current state:" + textOf(DevInitState::ST_COMM) + " not ready, can't process init");
        // Before the first line: nothing could be made for such a layout.
        if (auto large = layoutTooLarge()) return fail(RetCode::ERROR_DEV_NOT_INIT, *large);
        RetType init = initBF();
        logger().info("initBF result: {}:{}", textOf(init.code), init.data.typeName());
        if (!init.isOk()) {
            logger().error("Init failed due to: {}", msgOf(init));
            return init;
        }
        if (!(init.data == Value(std::int64_t{0})))
            return fail(RetCode::ERROR_DEV_NOT_INIT, "Init failed, dev error code: " + pyfmt::str(init.data));

        caliMgt_.reset();
        aakitMgt_.reset();
        // A copy: settings made through the current configuration must not
        // change the model's default that the next bring-up starts from.
        tcConfig_ = tcConfigDefault_;
        logger().debug("Default TC config: {}", pyfmt::str(tcConfig_));
        setCustomCalibration(isCustomCalibration);

        Value tree = buildConfigTree();
        for (auto& [mode, entry] : tree.asMap()) devConfig_.set(mode, entry);
        uiConfig_ = devConfig_;

        if (!isCustomCalibration) {
            setDevState(DevInitState::ST_CALI_TABLE);
            RetType r = loadCalibrationTable(preLoadTable_);
            if (!r.isOk()) return r;
            setDevState(DevInitState::ST_AAKIT_TABLE);
            r = loadAAKitTable(preLoadTable_);
            if (!r.isOk()) return r;
        }
        setDevState(DevInitState::ST_INIT_OK);
        logger().info("Device {} init done", sn());
        return RetType::ok();
    } catch (const tables::TableDbError& e) {
        logger().exception("Table exception", e);
        return e.ret();
    } catch (const std::exception& e) {
        const auto state = devState();
        std::string msg = "Exception during init state: " + std::string(state ? enumName(*state) : "None");
        logger().exception(msg, e);
        return RetType(RetCode::ERROR_DEV_NOT_INIT, msg);
    }
}

// ---- identity -------------------------------------------------------------------

RetType Lumo::queryHWVer() {
    if (fwVer() < VER("1.2.11") && layout_.polarizations == 1) return RetType::ok(Value("unknown"));
    return callKey("_qHWVer");
}

RetType Lumo::queryMAC() {
    if (fwVer() <= VER("1.2.9") && layout_.polarizations == 1) return RetType::ok(Value("unknown"));
    return callKey("_qMAC");
}

}  // namespace orvanta::lumo
