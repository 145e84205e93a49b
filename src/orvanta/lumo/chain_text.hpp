// The text of chain lines, shared by the Lumo family's chain lines and the
// families built on it that write a chain line of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "orvanta/base/pyfmt.hpp"
#include "orvanta/base/value.hpp"
#include "orvanta/lumo/lumo.hpp"

namespace orvanta::lumo {

// A value of a tree that a chain line cannot carry as an integer.
struct RefusedValue {
    Value value;
};

// The numbers of one IC's part of a chain line, each after its comma:
// gathered in a buffer of its own and added to the line a piece at a time
// (a channel switch builds its whole line on every call). flush() hands
// over what is left.
class ChainNumbers {
public:
    explicit ChainNumbers(std::string& line) : line_(line) {}

    void add(const Value& v) {
        // What a tree mostly holds, read in place.
        if (v.kind() == Value::Kind::Int) return add(v.asInt());
        auto n = Lumo::lineInteger(v);
        if (!n) throw RefusedValue{v};
        add(*n);
    }

    void add(std::int64_t n) {
        // A comma and the longest number fit in what is kept free.
        if (kSize - used_ < kRoom) flush();
        used_ = static_cast<std::size_t>(write(buf_ + used_, n) - buf_);
    }

    // The numbers of a list, the buffer's place held in a local between them
    // (a character written through the buffer could otherwise be any member).
    void addAll(const Value::List& list) {
        char* out = buf_ + used_;
        for (const Value& v : list) {
            if (static_cast<std::size_t>(buf_ + kSize - out) < kRoom) {
                used_ = static_cast<std::size_t>(out - buf_);
                flush();
                out = buf_;
            }
            if (v.kind() == Value::Kind::Int) {
                out = write(out, v.asInt());
            } else {
                used_ = static_cast<std::size_t>(out - buf_);
                add(v);
                out = buf_ + used_;
            }
        }
        used_ = static_cast<std::size_t>(out - buf_);
    }

    void flush() {
        line_.append(buf_, used_);
        used_ = 0;
    }

private:
    // A comma and the number after it, at `out` with kRoom free; returns the end.
    static char* write(char* out, std::int64_t n) {
        *out++ = ',';
        return pyfmt::writeInt(out, n);
    }

    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kRoom = 24;
    std::string& line_;
    char buf_[kSize];
    std::size_t used_ = 0;
};

// The entry of each of `names` in the map `node` into `found` (cleared by
// the caller), in one pass over its entries: the first entry of each name,
// as find() gives it, or none. A chain line reads every field of a
// polarisation's tree, and its trees are small maps, so one pass costs what
// one look-up did.
void findEach(const Value& node, std::span<const std::string_view> names, const Value** found);

}  // namespace orvanta::lumo
