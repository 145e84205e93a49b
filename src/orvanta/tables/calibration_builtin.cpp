// The calibration table of the dual-polarisation cells: one board, ranges
// per RF mode and polarisation, no step tables. It serves every frequency.
#include "orvanta/tables/calibration.hpp"

namespace orvanta::tables {

namespace {

Value pair(double lo, double hi) { return Value::list({Value(lo), Value(hi)}); }

Value zeros() { return Value::list({Value(0), Value(0), Value(0), Value(0)}); }

Value polarised(Value h, Value v) { return Value::map({{Value("HORIZON"), std::move(h)}, {Value("VERTICAL"), std::move(v)}}); }

// Every cell has an all-zero OFFSET list, a COMDR range pair and a single ELEDR number.
Value cell(Value comdr, double eledr) {
    return Value::map({{Value("OFFSET"), zeros()}, {Value("COMDR"), std::move(comdr)}, {Value("ELEDR"), Value(eledr)}});
}

Value build() {
    Value tc = Value::list({Value(8), Value(3), Value(2), Value(11)});
    // One board only, BOARD_1, and both polarisations use the same TC list.
    Value board = Value::map({
        {Value("TC"), Value::map({{Value("TEMPADC"), Value(37)}, {Value("HORIZON"), tc}, {Value("VERTICAL"), tc}})},
        {Value("TX"), polarised(cell(pair(-9.5, -2.0), 7.0), cell(pair(-8.0, -0.5), 7.5))},
        {Value("RX"), polarised(cell(pair(-5.0, 2.5), 4.0), cell(pair(-6.0, 1.5), 5.5))},
    });
    return Value::map({
        {Value("VER"), Value("3.0.0")},
        {Value("SN"), Value("K6803W114-28")},
        {Value("FCENTER"), Value(28)},
        {Value("DR"), Value::map({{Value("TX"), polarised(pair(-9.5, 5.0), pair(-8.0, 7.0))},
                                  {Value("RX"), polarised(pair(-5.0, 10.0), pair(-6.0, 9.0))}})},
        {Value("BOARD_1"), std::move(board)},
    });
}

}  // namespace

const std::shared_ptr<const Value>& vornCali() {
    // Built on the first call; function-local static initialisation runs once even across threads,
    // and every caller shares this one pointer.
    static const std::shared_ptr<const Value> table = std::make_shared<const Value>(build());
    return table;
}

}  // namespace orvanta::tables
