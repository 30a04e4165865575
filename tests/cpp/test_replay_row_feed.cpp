// Rows handed from a collecting thread to a using one: the user sees every
// row, in order, complete, and is woken when collecting ends either way.

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "replay/row_feed.hpp"

namespace tessaline {
namespace {

// Reads rows as they come until the feed says they are all there or none
// count, waiting for them or polling; returns the best_ask of each row read
// and whether it failed.
std::pair<std::vector<double>, bool> use(RowFeed& feed, bool polls) {
    std::vector<double> seen;
    for (;;) {
        RowFeed::Progress progress{};
        if (polls) {
            while (!feed.poll_beyond(seen.size(), progress)) std::this_thread::yield();
        } else {
            progress = feed.wait_beyond(seen.size());
        }
        if (progress.failed) return {seen, true};
        for (std::size_t row = seen.size(); row < progress.complete; ++row) seen.push_back(feed.rows()[row].best_ask);
        if (progress.finished) return {seen, false};
    }
}

TEST(ReplayRowFeed, TheUserSeesEveryRowInOrderAndHearsHowCollectingEnded) {
    constexpr std::size_t kRows = 100000;
    const std::pair<bool, bool> cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& [fails, polls] : cases) {
        SCOPED_TRACE(fails ? "collecting fails" : "collecting finishes");
        SCOPED_TRACE(polls ? "the user polls" : "the user waits");
        std::vector<OrderBookMetricsEntry> rows;
        rows.reserve(kRows);
        RowFeed feed(rows);
        EXPECT_EQ(feed.room(), rows.capacity());
        std::thread collector([&] {
            for (std::size_t row = 0; row < kRows; ++row) {
                OrderBookMetricsEntry entry;
                entry.best_ask = static_cast<double>(row);
                rows.push_back(entry);
                if (row % 997 == 0) feed.publish(rows.size());
            }
            if (fails) {
                feed.fail();
            } else {
                feed.finish(rows.size());
            }
        });
        const auto [seen, failed] = use(feed, polls);
        collector.join();
        EXPECT_EQ(failed, fails);
        if (!fails) {
            ASSERT_EQ(seen.size(), kRows);
        }
        for (std::size_t row = 0; row < seen.size(); ++row) ASSERT_EQ(seen[row], static_cast<double>(row));
    }
}

TEST(ReplayRowFeed, NoRowsAtAll) {
    std::vector<OrderBookMetricsEntry> rows;
    RowFeed feed(rows);
    feed.finish(0);
    const RowFeed::Progress progress = feed.wait_beyond(0);
    EXPECT_EQ(progress.complete, 0u);
    EXPECT_TRUE(progress.finished);
    EXPECT_FALSE(progress.failed);
}

}  // namespace
}  // namespace tessaline
