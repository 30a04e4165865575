// The check's analysis keeps its per-symbol state flat and small (a book
// side's one level in place, the delays of all symbols in one array).
// Its reports must be those of the plain version, one heap group per symbol
// (check_analysis_twin.hpp), for any rows: generated files of one to many
// symbols with faults of every kind, read as one part or two.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check/check_book_side.hpp"
#include "check/recording_analysis.hpp"
#include "check_analysis_twin.hpp"

namespace tessaline {
namespace {

struct GeneratedRow {
    CheckRow row;
    Market market = Market::SPOT;
    std::string symbol;
};

struct SymbolIds {
    std::int64_t next_update = 1;
    std::int64_t next_trade = 1;
};

// Messages of `symbols` instruments (of random markets), one symbol's run at
// a time, with breaks of every kind, clock steps back, crossed and emptied
// books, snapshots with and without a symbol, and the odd NaN price.
std::vector<GeneratedRow> generated_rows(std::uint32_t seed, int symbols, int messages) {
    std::mt19937_64 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    std::vector<Market> markets;
    markets.reserve(static_cast<std::size_t>(symbols));
    std::vector<SymbolIds> ids(static_cast<std::size_t>(symbols));
    for (int s = 0; s < symbols; ++s)
        markets.push_back(static_cast<Market>(symbols < 4 ? 0 : pick(static_cast<int>(kMarketCount))));
    std::vector<GeneratedRow> rows;
    std::int64_t receive = 1000;
    std::uint64_t line = 2;
    int symbol = 0;
    auto push = [&](CheckRowKind kind, const std::string& name, std::int64_t first, std::int64_t final, bool is_ask,
                    double price, double quantity) {
        GeneratedRow generated;
        CheckRow& row = generated.row;
        row.kind = kind;
        row.timestamp_of_receive = receive;
        row.event_time = receive - pick(50) + (chance(0.01) ? 1000 : 0);
        row.first_update_id = first;
        row.final_update_id = final;
        row.final_update_id_in_last_stream = first - 1 - (chance(0.05) ? pick(3) - 1 : 0);
        row.price = price;
        row.quantity = quantity;
        row.line = line;
        row.is_ask = is_ask;
        row.market = markets[static_cast<std::size_t>(symbol)];
        generated.market = row.market;
        generated.symbol = name;
        rows.push_back(generated);
        line += chance(0.05) ? 2 : 1;
        receive += chance(0.02) ? -pick(20) : pick(4);
    };
    auto level_price = [&](bool is_ask) {
        if (chance(0.002)) return std::numeric_limits<double>::quiet_NaN();
        const double spread = chance(0.03) ? -1.0 : 1.0;  // now and then a crossed book
        return 100.0 + (is_ask ? spread : -spread) * (1 + pick(5));
    };
    for (int m = 0; m < messages; ++m) {
        if (!chance(0.6)) symbol = pick(symbols);
        std::string name = "S";
        name += std::to_string(symbol);
        SymbolIds& own = ids[static_cast<std::size_t>(symbol)];
        const int what = pick(10);
        if (what == 0) {
            // A snapshot: spot and USD-margined ones often name no symbol.
            const bool unnamed = markets[static_cast<std::size_t>(symbol)] != Market::COIN_M_FUTURES && chance(0.7);
            const int levels = 1 + pick(6);
            own.next_update += pick(100);
            for (int level = 0; level < levels; ++level) {
                const bool is_ask = level % 2 == 1;
                push(CheckRowKind::SnapshotLevel, unnamed ? "" : name, own.next_update, own.next_update, is_ask,
                     level_price(is_ask), 1.0 + level);
            }
        } else if (what <= 6) {
            std::int64_t first = own.next_update;
            std::int64_t final = first + pick(3);
            if (chance(0.03)) first += 1 + pick(5);          // a gap
            if (chance(0.02)) first -= 1;                    // an overlap
            if (chance(0.02)) std::swap(first, final);       // inverted
            if (chance(0.02)) final = first = first - 10;    // out of order
            if (!chance(0.02)) own.next_update = final + 1;  // else the next one repeats
            const int levels = 1 + pick(4);
            for (int level = 0; level < levels; ++level) {
                const bool is_ask = chance(0.5);
                push(CheckRowKind::DepthUpdate, name, first, final, is_ask, level_price(is_ask),
                     chance(0.3) ? 0.0 : 0.5 + pick(3));
            }
        } else {
            std::int64_t id = own.next_trade;
            if (chance(0.03)) id += 1 + pick(4);  // a jump
            if (chance(0.03)) id -= 2;            // a repeat
            own.next_trade = id + 1;
            push(CheckRowKind::Trade, name, id, 0, false, 100.0, 0.1);
        }
    }
    return rows;
}

// Both analyses fed `rows` as a check reads them: the first `split` rows
// from one reader, the rest from another with keys of its own.
template <class Analysis>
void feed(Analysis& analysis, const std::vector<GeneratedRow>& rows, std::size_t split, SymbolKeys& first,
          SymbolKeys& second) {
    analysis.start_source(first);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == split) analysis.start_source(second);
        SymbolKeys& keys = i < split ? first : second;
        CheckRow row = rows[i].row;
        row.symbol_key = keys.key_of(rows[i].market, rows[i].symbol);
        analysis.add(row);
    }
}

void expect_same_reports(const std::vector<SymbolReport>& plain, const std::vector<SymbolReport>& flat) {
    ASSERT_EQ(plain.size(), flat.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "symbol " << i << " (" << plain[i].symbol << ")");
        EXPECT_EQ(plain[i].market, flat[i].market);
        EXPECT_EQ(plain[i].symbol, flat[i].symbol);
        EXPECT_TRUE(plain[i].rows == flat[i].rows);
        EXPECT_TRUE(plain[i].update_ids == flat[i].update_ids);
        EXPECT_TRUE(plain[i].snapshots == flat[i].snapshots);
        EXPECT_TRUE(plain[i].time == flat[i].time);
        EXPECT_TRUE(plain[i].trades == flat[i].trades);
        EXPECT_TRUE(plain[i].book == flat[i].book);
        if (!(plain[i] == flat[i])) return;  // one symbol's differences are enough to read
    }
}

TEST(CheckAnalysis, FlatStateGivesThePlainReports) {
    struct Shape {
        int symbols;
        int messages;
    };
    const Shape shapes[] = {{1, 3000}, {2, 3000}, {7, 2000}, {300, 3000}, {5000, 6000}};
    // Findings of every kind were compared, not only clean symbols.
    RowCounts kinds;
    UpdateIds breaks;
    std::uint64_t steps_back = 0, crossed = 0, emptied = 0, trade_repeats = 0, trade_jumps = 0, unnamed = 0;
    std::uint32_t seed = 1;
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 8; ++round, ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << shape.symbols << " symbols");
            const std::vector<GeneratedRow> rows = generated_rows(seed, shape.symbols, shape.messages);
            const std::size_t split = round % 2 == 0 ? rows.size() : rows.size() * static_cast<std::size_t>(round) / 8;
            SymbolKeys twin_keys[2];
            SymbolKeys keys[2];
            twin::AnalysisTwin plain;
            RecordingAnalysis flat;
            feed(plain, rows, split, twin_keys[0], twin_keys[1]);
            feed(flat, rows, split, keys[0], keys[1]);
            for (std::size_t m = 0; m < kMarketCount; ++m) {
                EXPECT_EQ(plain.unnamed_rows(static_cast<Market>(m)), flat.unnamed_rows(static_cast<Market>(m)));
            }
            unnamed += plain.unnamed_rows(Market::SPOT) ? 1 : 0;
            const std::vector<SymbolReport> reports = flat.finish();
            expect_same_reports(plain.finish(), reports);
            if (HasFailure()) return;
            for (const SymbolReport& report : reports) {
                kinds.snapshot_levels += report.rows.snapshot_levels;
                kinds.trades += report.rows.trades;
                breaks.gaps += report.update_ids.gaps;
                breaks.overlaps += report.update_ids.overlaps;
                breaks.repeated += report.update_ids.repeated;
                breaks.out_of_order += report.update_ids.out_of_order;
                breaks.inverted += report.update_ids.inverted;
                steps_back += report.time.steps_back;
                crossed += report.book.crossed_at_message_end;
                emptied += report.book.empty_side_message_ends;
                trade_repeats += report.trades.repeats;
                trade_jumps += report.trades.jumps;
            }
        }
    }
    for (const std::uint64_t count :
         {kinds.snapshot_levels, kinds.trades, breaks.gaps, breaks.overlaps, breaks.repeated, breaks.out_of_order,
          breaks.inverted, steps_back, crossed, emptied, trade_repeats, trade_jumps, unnamed}) {
        EXPECT_GT(count, 0U);
    }
}

// A side kept in place follows the ladder's rule write for write: removal
// at an equal price only, the sign of zero and NaN prices and quantities.
template <bool IsAsk>
void expect_side_follows_the_ladder(std::uint32_t seed) {
    std::mt19937_64 random(seed);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double prices[] = {99.0, 100.0, 101.0, 0.0, -0.0, nan};
    const double quantities[] = {0.0, -0.0, 1.0, 2.5, nan};
    PriceLadderSide<IsAsk> ladder;
    CheckBookSide<IsAsk> side;
    typename CheckBookSide<IsAsk>::Pool pool;
    for (int write = 0; write < 40; ++write) {
        const double price = prices[random() % std::size(prices)];
        const double quantity = quantities[random() % std::size(quantities)];
        ladder.apply(price, quantity);
        side.apply(price, quantity, pool);
        ASSERT_EQ(ladder.empty(), side.empty(pool)) << "seed " << seed << ", write " << write;
        if (ladder.empty()) continue;
        const double best = side.best_price(pool);
        ASSERT_TRUE(std::isnan(best) ? std::isnan(ladder.price(0))
                                     : best == ladder.price(0) && std::signbit(best) == std::signbit(ladder.price(0)))
            << "seed " << seed << ", write " << write << ": " << best << " against " << ladder.price(0);
    }
}

TEST(CheckAnalysis, BookSideInPlaceFollowsTheLadder) {
    for (std::uint32_t seed = 0; seed < 500; ++seed) {
        expect_side_follows_the_ladder<true>(seed);
        expect_side_follows_the_ladder<false>(seed);
    }
}

TEST(CheckAnalysis, NoRowsGiveNoSymbols) {
    RecordingAnalysis analysis;
    SymbolKeys keys;
    analysis.start_source(keys);
    EXPECT_TRUE(analysis.finish().empty());
}

}  // namespace
}  // namespace tessaline
