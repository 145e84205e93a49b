// What a calibration table's step data costs in memory: builds a table text
// of the shape a device's table has (per board and RF mode, COM steps of
// channel x gain x phase entries), reads it as the store does, and prints
// the bytes the C library's allocator holds for the table read (in-use
// blocks, their headers included, once the reader is gone) and the number
// of DATA entries. Usage: calibration_bytes <boards> <coms> <channels> <gains> <phases>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "orvanta/base/log.hpp"
#include "orvanta/tables/calibration_csv.hpp"

using namespace orvanta;

namespace {

std::size_t inUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const long boards = std::atol(argv[1]), coms = std::atol(argv[2]), channels = std::atol(argv[3]),
               gains = std::atol(argv[4]), phases = std::atol(argv[5]);
    static const log::Logger logger("CaliTbl");
    std::size_t entries = 0;
    std::string text = "VER,2.0.0\nSN,S1\nFCENTER,28\n";
    for (long b = 1; b <= boards; ++b)
        for (const char* mode : {"TX", "RX"}) text += std::string("COMDR,") + mode + ",c," + std::to_string(b) + ",c,-6,10\n";
    char row[256];
    for (long b = 1; b <= boards; ++b)
        for (const char* mode : {"TX", "RX"})
            for (long com = 1; com <= coms; ++com)
                for (long ch = 1; ch <= channels; ++ch)
                    for (long g = 0; g < gains; ++g)
                        for (long p = 0; p < phases; ++p) {
                            // Gains in quarter dB, phases in 5.625 degree steps, the
                            // differences with three decimals, as a table writes them.
                            std::snprintf(row, sizeof row,
                                          "DATA,%s,c,%ld,c,1,c,%ld,c,c,%.2f,c,%ld,c,%ld,c,%ld,%ld,c,%.3f,%.3f\n", mode, b,
                                          ch, g * 0.25 - 5, p * 45 / 8, com, (g + com) % 64, p % 64,
                                          static_cast<double>((g * 7 + ch) % 2000) / 1000.0 - 1,
                                          static_cast<double>((p * 13 + ch) % 360000) / 1000.0);
                            text += row;
                            ++entries;
                        }
    text += "END\n";
    const std::size_t before = inUse();
    std::shared_ptr<const tables::CaliTable> table;
    {
        tables::CaliTableReader reader({boards, 1, channels}, [](const Value&) { return RetType(); }, logger);
        reader.read(text);
        if (!reader.ended()) return 3;
        table = reader.takeStored();
    }
    const std::size_t after = inUse();
    std::printf("%zu %zu\n", entries, after - before);
    return 0;
}
