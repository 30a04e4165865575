// OrderBook::add_order on books of 10, 1000 and 5000 levels a side.
//
// Both sides are best-first arrays of pointers, so a level inserted or removed
// near the top shifts almost the whole side while one deep in the book shifts
// only a few pointers; a replace is a binary search and one pointer store.
// Every benchmark leaves the book as it found it, so each iteration sees the
// same book. Arguments: levels a side, side (1 = asks, 0 = bids).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "book/order_book.hpp"

namespace {

using tessaline::DifferenceDepthEntry;
using tessaline::OrderBook;

constexpr double kTick = 0.1;
constexpr double kBestBid = 61800.2;
constexpr double kBestAsk = 61800.3;

// A book of `levels` bids and `levels` asks one tick apart, with the entries it
// points to, and helpers that make entries priced at a given rank of a side.
class BookFixture {
public:
    explicit BookFixture(std::size_t levels) : levels_(levels) {
        for (std::size_t rank = 0; rank < levels; ++rank) {
            book_.asks.push_back(make(true, ask_price(rank), 1.25));
            book_.bids.push_back(make(false, bid_price(rank), 1.25));
        }
    }

    OrderBook& book() { return book_; }
    std::size_t levels() const { return levels_; }

    // Price of the level at `rank` (0 is the best) of a side.
    static double price_at(bool is_ask, double rank) {
        return is_ask ? kBestAsk + rank * kTick : kBestBid - rank * kTick;
    }

    DifferenceDepthEntry* make(bool is_ask, double price, double quantity) {
        DifferenceDepthEntry& entry = storage_.emplace_back();
        entry.symbol = "BTCUSDT";
        entry.is_ask = is_ask;
        entry.price = price;
        entry.quantity = quantity;
        return &entry;
    }

    std::size_t side_size(bool is_ask) const { return is_ask ? book_.asks.size() : book_.bids.size(); }

private:
    static double ask_price(std::size_t rank) { return price_at(true, static_cast<double>(rank)); }
    static double bid_price(std::size_t rank) { return price_at(false, static_cast<double>(rank)); }

    std::size_t levels_;
    std::deque<DifferenceDepthEntry> storage_;  // stable addresses
    OrderBook book_;
};

std::size_t levels_arg(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }
bool side_arg(const benchmark::State& state) { return state.range(1) != 0; }

// Rank near the top that an update touches, clamped to the book.
double top_rank(std::size_t levels) { return static_cast<double>(levels < 4 ? levels - 1 : 3); }
// Rank a few levels above the worst level of the side.
double deep_rank(std::size_t levels) { return static_cast<double>(levels < 4 ? levels - 1 : levels - 4); }

void check_unchanged(benchmark::State& state, const BookFixture& fixture, bool is_ask) {
    if (fixture.side_size(is_ask) != fixture.levels()) state.SkipWithError("the book changed size");
}

// A new quantity at one of the four best prices: search + one pointer store.
void BM_AddOrder_ReplaceNearTop(benchmark::State& state) {
    BookFixture fixture(levels_arg(state));
    const bool is_ask = side_arg(state);
    const std::size_t ranks = fixture.levels() < 4 ? fixture.levels() : 4;
    std::vector<DifferenceDepthEntry*> updates;
    for (std::size_t rank = 0; rank < ranks; ++rank) {
        updates.push_back(fixture.make(is_ask, BookFixture::price_at(is_ask, static_cast<double>(rank)), 2.5));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        fixture.book().add_order(updates[next]);
        next = next + 1 == updates.size() ? 0 : next + 1;
        benchmark::ClobberMemory();
    }
    check_unchanged(state, fixture, is_ask);
    state.SetItemsProcessed(state.iterations());
}

// A level inserted between two levels at `rank`, then removed again: two
// add_order calls per iteration, each shifting the levels behind `rank`.
void insert_remove_at(benchmark::State& state, double rank) {
    BookFixture fixture(levels_arg(state));
    const bool is_ask = side_arg(state);
    const double price = BookFixture::price_at(is_ask, rank + 0.5);
    DifferenceDepthEntry* insert = fixture.make(is_ask, price, 0.75);
    DifferenceDepthEntry* remove = fixture.make(is_ask, price, 0.0);
    for (auto _ : state) {
        fixture.book().add_order(insert);
        fixture.book().add_order(remove);
        benchmark::ClobberMemory();
    }
    check_unchanged(state, fixture, is_ask);
    state.SetItemsProcessed(2 * state.iterations());
}

void BM_AddOrder_InsertRemoveNearTop(benchmark::State& state) { insert_remove_at(state, top_rank(levels_arg(state))); }

void BM_AddOrder_InsertRemoveDeep(benchmark::State& state) { insert_remove_at(state, deep_rank(levels_arg(state))); }

// A zero quantity for a price the side does not hold (a level already gone):
// a search that changes nothing.
void BM_AddOrder_RemoveAbsent(benchmark::State& state) {
    BookFixture fixture(levels_arg(state));
    const bool is_ask = side_arg(state);
    DifferenceDepthEntry* absent =
        fixture.make(is_ask, BookFixture::price_at(is_ask, top_rank(fixture.levels()) + 0.5), 0.0);
    for (auto _ : state) {
        fixture.book().add_order(absent);
        benchmark::ClobberMemory();
    }
    check_unchanged(state, fixture, is_ask);
    state.SetItemsProcessed(state.iterations());
}

void book_args(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"levels", "ask"});
    for (std::int64_t levels : {10, 1000, 5000}) {
        for (std::int64_t ask : {1, 0}) bench->Args({levels, ask});
    }
}

BENCHMARK(BM_AddOrder_ReplaceNearTop)->Apply(book_args);
BENCHMARK(BM_AddOrder_InsertRemoveNearTop)->Apply(book_args);
BENCHMARK(BM_AddOrder_InsertRemoveDeep)->Apply(book_args);
BENCHMARK(BM_AddOrder_RemoveAbsent)->Apply(book_args);

}  // namespace
