// A device family that exists only in C++: one registry row, added when the
// tests load this library into the process. Its devices ask the instrument
// for its serial number while they are built, so a test sees construction
// talk to the instrument, and count themselves, so a test sees when the last
// holder of one let it go.
#include <atomic>

#include "orvanta/device/family.hpp"

namespace {

using namespace orvanta;

std::atomic<int> liveProbes{0};

struct Counted {
    Counted() { ++liveProbes; }
    ~Counted() { --liveProbes; }
};

class Probe : public device::Device {
public:
    using Device::Device;
    std::string firstAnswer;
    Counted counted;

protected:
    void onConstructed() override {
        RetType r = querySN();
        if (r.isOk() && r.data.isText()) firstAnswer = r.data.asText();
    }
};

const device::FamilyRow row{device::Family{"FakeFamily",
                                           "fake_family",
                                           {{static_cast<VYXDevType>(99), "Probe"}},
                                           DevInterface::LAN,
                                           true,
                                           device::factoryOf<Probe>()}};

// A family whose class is not built in the core yet (type 96): only a class
// registered from Python serves it, and its module is never looked for.
const device::FamilyRow pending{device::Family{"FakePending", "fake_pending_module",
                                                        {{static_cast<VYXDevType>(96), "Pending"}},
                                                        DevInterface::LAN, true, {}}};

}  // namespace

// The number of the family's devices alive now.
extern "C" int fake_family_live_devices() { return liveProbes.load(); }
