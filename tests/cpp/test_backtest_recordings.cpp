// On the real recordings (skipped where they are absent): the exchange
// matches after every row, and that fills exactly what matching only at
// depth messages' ends would, although the book is crossed inside messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "backtest/backtest.hpp"
#include "backtest/cursor_event_source.hpp"
#include "backtest/tick_book.hpp"

namespace tessaline::backtest {
namespace {

// Replays recorded market data through a Backtest twice with the same quoting loop, once matching
// after each row and once at message ends, and requires the two sorted fill lists to be identical.
// A separate pass rebuilds the book in ticks and lots and counts the rows that leave it crossed in
// mid-message, so the test fails on data where the two modes have nothing to disagree about. The
// struct supplies the tick and lot size that both passes need.
struct RealRecording {
    const char* file;
    double tick;
    double lot;
};

std::string recording_path(const char* file) { return std::string(TESSALINE_RECORDINGS_DIR) + "/" + file; }

using FillKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, int, double, double, bool>;

// The quoting loop of the user guide: every 100 ms, cancel both sides and
// quote one lot at each best price, post-only, within five lots of flat.
std::vector<FillKey> quoting_fills(const std::string& path, const RealRecording& recording, bool at_message_ends,
                                   std::int64_t entry_latency) {
    CursorEventSource source({path}, RecordingChoice{}, nullptr);
    BacktestSettings settings;
    settings.terms.tick_size = recording.tick;
    settings.terms.lot_size = recording.lot;
    settings.terms.entry_latency = entry_latency;
    settings.terms.response_latency = entry_latency;
    settings.match_at_message_ends = at_message_ends;
    Backtest backtest(source, settings);
    while (backtest.elapse(100)) {
        // Ids 1 and 2 are reused in each round, so the cancels must go out before the sends: an id
        // that is still live is refused. In the first round there is nothing to cancel yet.
        backtest.cancel(1);
        backtest.cancel(2);
        const double position = backtest.strategy().account().position;
        const double bid = backtest.best_price(Side::Buy);
        const double ask = backtest.best_price(Side::Sell);
        // The bound is strict because an order adds one lot: at four lots long a buy may still go
        // out and bring the position to five, at five it may not.
        if (position < 5 * recording.lot)
            backtest.send(1, Side::Buy, bid, recording.lot, TimeInForce::GTX, OrderKind::Limit);
        if (position > -5 * recording.lot)
            backtest.send(2, Side::Sell, ask, recording.lot, TimeInForce::GTX, OrderKind::Limit);
    }
    std::vector<FillKey> fills;
    for (const FillRow& fill : backtest.result().fills) {
        fills.emplace_back(fill.exchange_time, fill.local_time, fill.order_id, fill.side == Side::Buy ? 0 : 1,
                           fill.price, fill.quantity, fill.maker);
    }
    // Sorting makes the comparison independent of the order in which a run lists its fills.
    std::sort(fills.begin(), fills.end());
    return fills;
}

// Rows after which the book is crossed or locked although the message goes on.
std::size_t crossed_inside_messages(const std::string& path, const RealRecording& recording) {
    CursorEventSource source({path}, RecordingChoice{}, nullptr);
    TickBook book;
    std::size_t crossed = 0;
    std::vector<MarketEvent> room(4096);
    while (const std::size_t count = source.next(room, nullptr)) {
        for (std::size_t i = 0; i < count; ++i) {
            const MarketEvent& event = room[i];
            if (event.starts_snapshot) book.clear();
            if (event.kind == RowKind::Trade) continue;
            // Division can miss the whole number, as 0.3 / 0.1 gives 2.9999999999999996, so the
            // quotient is rounded to the tick it means.
            book.apply(event.side, std::round(event.price / recording.tick),
                       std::round(event.quantity / recording.lot));
            // Both sides are checked for being empty before their best prices are read. Equal
            // prices, a locked book, count as crossed.
            const bool crossed_now =
                !book.empty(Side::Buy) && !book.empty(Side::Sell) && book.best(Side::Buy) >= book.best(Side::Sell);
            if (crossed_now && !event.ends_message) ++crossed;
        }
    }
    return crossed;
}

class RealRecordings : public ::testing::TestWithParam<RealRecording> {};

TEST_P(RealRecordings, MatchingAfterEveryRowFillsWhatMatchingAtMessageEndsWould) {
    const std::string path = recording_path(GetParam().file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "real recordings not present";
    EXPECT_GT(crossed_inside_messages(path, GetParam()), 0U);  // the case the matching must get right arises
    for (const std::int64_t latency : {std::int64_t{0}, std::int64_t{5}}) {
        SCOPED_TRACE("latency " + std::to_string(latency));
        const std::vector<FillKey> every_row = quoting_fills(path, GetParam(), false, latency);
        const std::vector<FillKey> at_ends = quoting_fills(path, GetParam(), true, latency);
        // Two empty fill lists would compare equal, so a minimum number of fills is required
        // first.
        EXPECT_GT(every_row.size(), 10U);
        EXPECT_EQ(every_row, at_ends);
    }
}

INSTANTIATE_TEST_SUITE_P(Markets, RealRecordings,
                         ::testing::Values(RealRecording{"spot_btcusdt_20240808.csv.gz", 0.01, 0.00001},
                                           RealRecording{"usd_m_futures_btcusdt_20240808.csv.gz", 0.1, 0.001},
                                           RealRecording{"coin_m_futures_btcusd_perp_20240808.csv.gz", 0.1, 1}),
                         [](const ::testing::TestParamInfo<RealRecording>& param_info) {
                             // The part before the first underscore gives "spot", "usd" and
                             // "coin", which are distinct and hold nothing a gtest parameter name
                             // forbids.
                             const std::string file = param_info.param.file;
                             return file.substr(0, file.find('_'));
                         });

}  // namespace
}  // namespace tessaline::backtest
