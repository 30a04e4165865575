#pragma once
// Rows read ahead on one thread, handed to the thread that checks them a
// block at a time, in order, through the one block channel
// (common/detail/block_channel.hpp).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/check_row.hpp"
#include "common/detail/block_channel.hpp"

namespace tessaline {

struct CheckRowBlock {
    static constexpr std::size_t kRows = std::size_t{1} << 14;

    // Made on first use and kept as the block goes back and forth.
    std::unique_ptr<CheckRow[]> rows;
    std::size_t count = 0;
    // The symbols the reader met first in this block, in the order of
    // their keys: the checker learns the reader's keys from them.
    std::vector<std::pair<Market, std::string>> new_symbols;
    std::uint64_t end_offset = 0;  // where in the file the block's rows end

    // Empties the block for the reader to fill again.
    void reset() {
        if (!rows) rows = std::make_unique_for_overwrite<CheckRow[]>(kRows);
        count = 0;
        new_symbols.clear();
        end_offset = 0;
    }
};

// The checker reads and checks its own part before it takes a block: the
// reader must never wait for it meanwhile, so its lead is bounded by the
// file alone.
inline constexpr std::size_t kCheckRowBlocks = std::numeric_limits<std::size_t>::max();

using CheckRowChannel = detail::BlockChannel<CheckRowBlock>;

}  // namespace tessaline
