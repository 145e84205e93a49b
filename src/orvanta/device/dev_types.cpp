#include "orvanta/device/dev_types.hpp"

#include <map>
#include <mutex>
#include <set>

namespace orvanta {

namespace {
constexpr const char* kModule = "orvanta.vyxdev.device";
}

ORVANTA_ENUM_TABLE(VYXDevType, kModule, EnumKind::Integer, ORVANTA_VYXDEVTYPE_MEMBERS)
ORVANTA_ENUM_TABLE(DevInitState, kModule, EnumKind::Integer, ORVANTA_DEVINITSTATE_MEMBERS)

}  // namespace orvanta

namespace orvanta::device {

namespace {

struct Row {
    VYXDevType type;
    DevClassInfo info;
};

constexpr std::string_view kPellin = "orvanta.vyxdev.DevPellin";
constexpr std::string_view kMirel = "orvanta.vyxdev.DevMirel";
constexpr std::string_view kSarn = "orvanta.vyxdev.DevSarn";
constexpr std::string_view kVornet = "orvanta.vyxdev.DevVornet";

constexpr Row kClasses[] = {
    {VYXDevType::DEV_PELLIN_28A, {kPellin, "Pellin28A"}},
    {VYXDevType::DEV_PELLIN_26A, {kPellin, "Pellin26A"}},
    {VYXDevType::DEV_PELLIN_39A, {kPellin, "Pellin39A"}},
    {VYXDevType::DEV_MIREL_28A, {kMirel, "Mirel28A"}},
    {VYXDevType::DEV_MIREL_28A_KQ, {kMirel, "Mirel28A"}},
    {VYXDevType::DEV_MIREL_26A, {kMirel, "Mirel26A"}},
    {VYXDevType::DEV_MIREL_39A, {kMirel, "Mirel39A"}},
    {VYXDevType::DEV_SARN_28A, {kSarn, "Sarn28A"}},
    {VYXDevType::DEV_SARN_28A_KQ, {kSarn, "Sarn28A"}},
    {VYXDevType::DEV_SARN_26A, {kSarn, "Sarn26A"}},
    {VYXDevType::DEV_SARN_39A, {kSarn, "Sarn39A"}},
    {VYXDevType::DEV_UD_00E, {"orvanta.vyxdev.DevHollin", "Hollin"}},
    {VYXDevType::DEV_UD_00F, {"orvanta.vyxdev.DevHollin", "Hollin"}},
    {VYXDevType::DEV_JORN, {"orvanta.vyxdev.DevJorn", "Jorn"}},
    {VYXDevType::DEV_PD_COMPORT, {"orvanta.vyxdev.DevPowerDetector", "PD"}},
    {VYXDevType::DEV_VORNET, {kVornet, "Vornet"}},
    {VYXDevType::DEV_VORNET_PLON, {kVornet, "VornetPlon"}},
    {VYXDevType::DEV_VORNET_TREVIK, {kVornet, "VornetTrevik"}},
    {VYXDevType::DEV_VORNET_QEMRA, {kVornet, "VornetQemra"}},
    {VYXDevType::DEV_OSTRA, {"orvanta.vyxdev.DevOstra", "Ostra"}},
    {VYXDevType::DEV_RIS_CONTROLLER, {"orvanta.vyxdev.risdevice", "RISController"}},
    {VYXDevType::DEV_RIS_RDTOOL, {"orvanta.vyxdev.risdevice", "RISRdtool"}},
    {VYXDevType::DEV_VESK_USB, {"orvanta.vyxdev.DevVesk", "Vesk"}},
    {VYXDevType::DEV_LUMO, {"orvanta.vyxdev.DevLumo", "Lumo"}},
    {VYXDevType::DEV_PELLIN, {kPellin, "Pellin"}},
    {VYXDevType::DEV_MIREL, {kMirel, "Mirel"}},
    {VYXDevType::DEV_SARN, {kSarn, "Sarn"}},
    {VYXDevType::DEV_CONVERTER, {"orvanta.vyxdev.DevUpDown", "UDConverter"}},
};

struct Registered {
    std::mutex mutex;
    std::set<std::string, std::less<>> texts;  // never shrinks: views handed out stay valid
    std::map<std::int64_t, DevClassInfo> classes;

    std::string_view intern(std::string s) { return *texts.insert(std::move(s)).first; }
};

Registered& registered() {
    static auto* r = new Registered();
    return *r;
}

}  // namespace

void registerDevClass(std::int64_t devType, std::string module, std::string className) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    r.classes[devType] = DevClassInfo{r.intern(std::move(module)), r.intern(std::move(className))};
}

bool unregisterDevClass(std::int64_t devType) {
    auto& r = registered();
    std::lock_guard lock(r.mutex);
    return r.classes.erase(devType) > 0;
}

std::optional<DevClassInfo> devClassInfo(std::int64_t devType) {
    {
        auto& r = registered();
        std::lock_guard lock(r.mutex);
        auto it = r.classes.find(devType);
        if (it != r.classes.end()) return it->second;
    }
    for (const auto& r : kClasses)
        if (static_cast<std::int64_t>(r.type) == devType) return r.info;
    return std::nullopt;
}

}  // namespace orvanta::device
