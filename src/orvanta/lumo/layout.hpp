// The layout of a beamformer: what the Lumo holds and a model (or an edition)
// gives whole at construction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta::lumo {

struct Layout {
    std::int64_t boards = 1;
    std::int64_t icsPerBoard = 1;
    std::int64_t channelsPerIc = 4;
    std::int64_t channelsPerRow = 4;
    std::int64_t polarizations = 1;
    std::int64_t beamStorageLimit = 64;
    std::int64_t beamSavingCount = 2;
    // Board indexes in the order chain lines carry their blocks ([0]: the
    // order of the one board a Lumo has by default).
    std::vector<std::int64_t> icOrder{0};
    // ICs per chain; a negative entry is a chain with none.
    std::vector<std::int64_t> chainIcMap;

    // Where each chain's channels start in a configuration held flat (chain
    // by chain, IC by IC, channel by channel).
    std::vector<std::size_t> flatChainStarts() const {
        std::vector<std::size_t> starts;
        starts.reserve(chainIcMap.size());
        std::size_t total = 0;
        for (std::int64_t n : chainIcMap) {
            starts.push_back(total);
            total += static_cast<std::size_t>(std::max<std::int64_t>(n, 0)) * static_cast<std::size_t>(channelsPerIc);
        }
        return starts;
    }
};

}  // namespace orvanta::lumo
