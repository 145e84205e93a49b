// What the two beam table targets share: a silenced log and the layout and
// gain ranges of a small two-board array.
#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "orvanta/base/log.hpp"
#include "orvanta/tables/beam_edit.hpp"
#include "orvanta/tables/beam_table.hpp"
#include "orvanta/host.hpp"

namespace beam_fixture {

using namespace orvanta;
using namespace orvanta::tables;

// The store logs every refusal; a fuzz run wants none of it.
struct QuietSink : log::Sink {
    bool enabled(std::string_view, int) override { return false; }
    void emit(std::string_view, int, std::string_view, const log::Extra&, const std::exception_ptr&) override {}
};

inline void silenceLog() {
    static const bool quiet = (log::setSink(std::make_shared<QuietSink>()), true);
    (void)quiet;
}

inline const BeamLayout kLayout{2, 1, 4};

inline const BeamRanges& ranges() {
    static const BeamRanges r{
        Value::map({{Value("TX"), Value::list({Value(-10), Value(-5)})},
                    {Value("RX"), Value::list({Value(-12), Value(-4)})}}),
        Value::list({Value::list({Value::list({Value(-5), Value(10)}), Value::list({Value(-5), Value(9.5)})}),
                     Value::list({Value::list({Value(-5), Value(6)}), Value::list({Value(-5), Value(6)})})}),
        Value::list({Value::list({Value(3), Value(2.5)}), Value::list({Value(1), Value(1)})})};
    return r;
}

}  // namespace beam_fixture
