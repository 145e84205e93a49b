// The RIS controller's readers of outside text: the module information reply
// ("GET_FE_INFO", single or double quotes), the hex text of a pattern
// read-back, a memory pattern (what "GET_PATTERN_ID_DATA" reads back and
// setMemoryPatterns writes) with its block, the external SPI state and the
// integer text of the IP mode. The first byte chooses the antenna the hex
// text is read for (rows, columns and the driver's ratio); the rest is the
// reply, given to every reader. Each reads or is refused with the host's own
// error kind, and what it reads holds together.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/base/errors.hpp"
#include "orvanta/base/pyfmt.hpp"
#include "orvanta/ris/replies.hpp"

using namespace orvanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::int64_t rows = 1 + data[0] % 32, cols = 1 + (data[0] / 32) % 8 * 4, ratio = 1 + data[0] % 3;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);

    // A reply that is no JSON is refused in the system's own words, never
    // the JSON reader's.
    try {
        (void)ris::readModuleInfo(reply);
    } catch (const ValueError& e) {
        if (std::string_view(e.what()).find("json.exception") != std::string_view::npos) __builtin_trap();
    }
    // The direct reader takes the same elements and refuses the same texts.
    bool refused = false;
    std::vector<std::uint8_t> direct;
    try {
        direct = ris::fieldBitsOfHex(reply, rows, cols, ratio, 32);
    } catch (const ValueError&) {
        refused = true;
    }
    try {
        const std::vector<std::uint8_t> bits = ris::hexBits(reply);
        if (bits.size() != reply.size() * 4) __builtin_trap();
        if (refused || direct != ris::fieldBits(bits, rows, cols, ratio, 32)) __builtin_trap();
        const std::vector<Value> m = ris::fieldToMatrix(bits, rows, cols, ratio, 32);
        if (static_cast<std::int64_t>(m.size()) != rows) __builtin_trap();
        for (const Value& row : m) {
            if (static_cast<std::int64_t>(row.asList().size()) != cols) __builtin_trap();
            for (const Value& e : row.asList())
                if (e.asInt() != 0 && e.asInt() != 1) __builtin_trap();
        }
    } catch (const ValueError&) {
        if (!refused) __builtin_trap();
    }
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i + 4 <= reply.size() && words.size() < 64; i += 4)
        words.push_back(static_cast<std::uint32_t>(static_cast<unsigned char>(reply[i])) |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(reply[i + 1])) << 8 |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(reply[i + 2])) << 16 |
                        static_cast<std::uint32_t>(static_cast<unsigned char>(reply[i + 3])) << 24);
    const std::string block = ris::patternBlock("SET_PATTERN_DIRECT", words, "\r\n");
    const std::string length = std::to_string(words.size() * 4);
    if (block.size() != 18 + 3 + length.size() + words.size() * 4 + 2) __builtin_trap();
    if (block.compare(18 + 3 + length.size(), words.size() * 4, reply.data(), words.size() * 4) != 0) __builtin_trap();

    // A memory pattern is exactly one field; its block (made in one buffer or
    // from the bytes) carries it as it is, and the bytes written back as hex
    // read as the same bytes.
    std::string why, whyBlock;
    const auto made = ris::memoryBlockOfText(reply, "\r\n", whyBlock);
    if (const auto bytes = ris::memoryPatternBytes(reply, why)) {
        if (!made || *made != ris::memoryBlock(*bytes, "\r\n")) __builtin_trap();
        if (bytes->size() != ris::kMemoryPatternBytes || !why.empty()) __builtin_trap();
        const std::string memory = ris::memoryBlock(*bytes, "\r\n");
        if (memory.size() != 5 + ris::kMemoryPatternBytes + 2 || memory.compare(0, 5, "#3128") != 0 ||
            memory.compare(5, bytes->size(), *bytes) != 0 || memory.compare(memory.size() - 2, 2, "\r\n") != 0)
            __builtin_trap();
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : *bytes) hex.push_back(kDigits[c >> 4]), hex.push_back(kDigits[c & 15]);
        std::string again;
        const auto back = ris::memoryPatternBytes(hex, again);
        if (!back || *back != *bytes) __builtin_trap();
    } else if (why.empty() || made || whyBlock != why) {
        __builtin_trap();
    }
    // The switch reads as int() does, where int() gives a value.
    const std::optional<bool> on = ris::readSwitchState(reply);
    if (const auto n = pyfmt::parseInt(reply); n && (!on || *on != (*n != 0))) __builtin_trap();
    // The integer reply (the IP mode) is the same text int() reads, at any
    // length: its value where 64 bits hold it, and a number exactly when the
    // switch reader takes the text.
    const std::optional<std::string> digits = ris::integerText(reply);
    if (digits.has_value() != on.has_value()) __builtin_trap();
    if (const auto n = pyfmt::parseInt(reply); n && (!digits || *digits != pyfmt::repr(*n))) __builtin_trap();
    if (digits && (digits->empty() || (*digits != "0" && (*on != true || (*digits)[(*digits)[0] == '-'] == '0'))))
        __builtin_trap();
    return 0;
}
