// Cutting rows at commas: split_csv_cells (views into the line, the cell
// vector reused across lines, as the readers use it) and split_csv_line (one
// std::string per cell), on rows of a header-mapped USD-margined file (19
// cells, most rows ending in empty cells) and of a positional depth-update
// file (12 cells).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/csv_line.hpp"

namespace {

// The five commas after 3.717 yield five empty cells, so 14 filled and 5 empty ones make the 19.
constexpr std::string_view kHeaderMappedDepth =
    "DIFFERENCE_DEPTH_STREAM,USD_M_FUTURES,1723161255422,btcusdt@depth@0ms,depthUpdate,"
    "1723161256691,1723161256683,BTCUSDT,5100799678310,5100799681154,5100799678161,1,61800.30,"
    "3.717,,,,,";
// Here the gaps lie inside the row: four empty cells after BTCUSDT and one on each side of the
// pair 5202612914,1, which leaves 13 of 19 filled.
constexpr std::string_view kHeaderMappedTrade =
    "TRADE_STREAM,USD_M_FUTURES,1723161255426,btcusdt@trade,trade,1723161256697,1723161256697,"
    "BTCUSDT,,,,,61800.20,0.014,,5202612914,1,,MARKET";
// Twelve of the 19 cells are empty, in runs of three, four and five.
constexpr std::string_view kHeaderMappedSnapshot =
    "DEPTH_SNAPSHOT,USD_M_FUTURES,1723161255319,,,,1723161256493,,,,,0,61800.20,2.909,,,,,";
constexpr std::string_view kPositionalDepth =
    "1723161254944,btcusdt@depth@0ms,depthUpdate,1723161256208,1723161256207,BTCUSDT,"
    "5100799661625,5100799663452,5100799661624,0,61889.80,0.027";

void BM_SplitCsvCells(benchmark::State& state, std::string_view line) {
    // Kept outside the loop so that its capacity survives from one iteration to the next and later
    // splits need not allocate.
    std::vector<std::string_view> cells;
    for (auto _ : state) {
        std::string_view input = line;
        // Makes the view opaque to the optimizer, which could otherwise use the constant text to
        // move work out of the loop.
        benchmark::DoNotOptimize(input);
        tessaline::split_csv_cells(input, cells);
        benchmark::DoNotOptimize(cells.data());
        // Forces the cells written through the vector's buffer to count as observed, so the stores
        // are not dropped.
        benchmark::ClobberMemory();
    }
    state.counters["cells"] = static_cast<double>(cells.size());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

void BM_SplitCsvLine(benchmark::State& state, std::string_view line) {
    std::size_t count = 0;
    for (auto _ : state) {
        std::string_view input = line;
        benchmark::DoNotOptimize(input);
        // Built and destroyed inside the loop, so the timing includes allocating and freeing the
        // vector and its strings.
        std::vector<std::string> cells = tessaline::split_csv_line(input);
        // The vector dies with the iteration, so its size is carried out for the counter.
        count = cells.size();
        benchmark::DoNotOptimize(cells.data());
    }
    state.counters["cells"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}

BENCHMARK_CAPTURE(BM_SplitCsvCells, header_mapped_depth, kHeaderMappedDepth);
BENCHMARK_CAPTURE(BM_SplitCsvCells, header_mapped_trade, kHeaderMappedTrade);
BENCHMARK_CAPTURE(BM_SplitCsvCells, header_mapped_snapshot, kHeaderMappedSnapshot);
BENCHMARK_CAPTURE(BM_SplitCsvCells, positional_depth, kPositionalDepth);
BENCHMARK_CAPTURE(BM_SplitCsvLine, header_mapped_depth, kHeaderMappedDepth);
BENCHMARK_CAPTURE(BM_SplitCsvLine, header_mapped_trade, kHeaderMappedTrade);
BENCHMARK_CAPTURE(BM_SplitCsvLine, positional_depth, kPositionalDepth);

}  // namespace
