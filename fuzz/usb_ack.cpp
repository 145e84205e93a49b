// Frames from the USB module: the first byte picks the frame kind and whether
// a command id is expected back, the next two are that id (least significant
// byte first), the rest is the frame. Parsing and checking an
// acknowledgement either succeeds or throws what the exchange turns into an
// error result; it never crashes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "orvanta/base/log.hpp"
#include "orvanta/comm/usb_connection.hpp"
#include "orvanta/host.hpp"

using namespace orvanta;
using namespace orvanta::comm;

namespace {
// Every record is built, as a user with all levels on would have it, and
// then dropped.
struct Discard final : log::Sink {
    bool enabled(std::string_view, int) override { return true; }
    void emit(std::string_view, int, std::string_view, const log::Extra&, const std::exception_ptr&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const USBConn* conn = [] {
        log::setSink(std::make_shared<Discard>());
        // The bridge library is absent: the connection only parses.
        return new USBConn("FT0000");
    }();
    if (size < 3) return 0;
    const auto seq = static_cast<SPITracSeq>((data[0] & 0x7F) % 5);
    const std::optional<std::int64_t> cmdId =
        data[0] & 0x80 ? std::nullopt : std::optional<std::int64_t>(data[1] | (data[2] << 8));
    const spi::ByteVector frame(data + 3, data + size);
    try {
        Value parsed = conn->dumpBytesArray(frame, seq);
        conn->checkReadback(parsed, cmdId);
    } catch (const std::exception&) {
    }
    return 0;
}
