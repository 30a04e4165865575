// The thread plumbing. Blocks handed from a making thread to a using one:
// every item arrives, in order; the maker's failure reaches the user after
// the blocks made before it; a user that stops early, or a stop asked of the
// maker's thread, releases a maker that waits for room; no more blocks are
// made than the bound. run_both: the helper's work runs on another thread
// and is done when the call returns, even when the caller's throws (the
// helper is then asked to stop); rethrow_first raises the earliest failure
// listed. read_two_parts: the first part's failure first, the second's
// only when the first did not end early. ColumnPrefault leaves
// every value the writer puts in its columns as written, whether it is
// ahead of the writer or behind it, and touches nothing once stopped.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/detail/block_channel.hpp"
#include "common/detail/run_both.hpp"
#include "ingest/two_halves.hpp"
#include "replay/detail/column_prefault.hpp"

namespace tessaline::detail {
namespace {

TEST(BlockChannel, ItemsArriveInOrderAndTheMakersFailureAfterThem) {
    struct Case {
        const char* name;
        int items;
        bool maker_fails;
    };
    const Case cases[] = {{"no items", 0, false}, {"many batches", 10007, false}, {"maker fails", 5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockChannel<std::vector<int>> channel(3);
        std::jthread maker([&] {
            auto* batch = channel.empty_block();
            for (int i = 0; i < c.items; ++i) {
                batch->push_back(i);
                if (batch->size() == 64) {
                    channel.hand_over(batch);
                    batch = channel.empty_block();
                    batch->clear();
                }
            }
            if (!batch->empty()) channel.hand_over(batch);
            channel.finish(c.maker_fails ? std::make_exception_ptr(std::runtime_error("maker")) : nullptr);
        });
        std::vector<int> seen;
        while (auto* batch = channel.next_full()) {
            seen.insert(seen.end(), batch->begin(), batch->end());
            channel.give_back(batch);
        }
        maker.join();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.items));
        for (int i = 0; i < c.items; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
        EXPECT_EQ(channel.failure() != nullptr, c.maker_fails);
    }
}

TEST(BlockChannel, AUserThatStopsOrAStopOfTheMakersThreadReleasesAWaitingMaker) {
    for (const bool by_the_thread : {false, true}) {
        SCOPED_TRACE(by_the_thread ? "stop asked of the thread" : "user stops");
        BlockChannel<std::vector<int>> channel(2);
        std::atomic<int> blocks_filled = 0;
        std::jthread maker([&](const std::stop_token& stop) {
            while (auto* block = channel.empty_block(stop)) {  // waits once both blocks are handed over
                block->assign(1, blocks_filled++);
                channel.hand_over(block);
            }
            channel.finish();
        });
        auto* first = channel.next_full();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->front(), 0);
        while (blocks_filled < 2) std::this_thread::yield();
        if (by_the_thread) {
            maker.request_stop();
        } else {
            channel.stop();
        }
        maker.join();
        EXPECT_EQ(blocks_filled, 2);  // the bound: two blocks, one of them still with the user
    }
}

TEST(RunBoth, TheHelpersWorkRunsOnAnotherThreadAndIsDoneOnReturn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id helper_ran_on;
    std::thread::id caller_ran_on;
    run_both([&] { helper_ran_on = std::this_thread::get_id(); }, [&] { caller_ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(caller_ran_on, caller);
    EXPECT_NE(helper_ran_on, std::thread::id());
    EXPECT_NE(helper_ran_on, caller);
}

TEST(RunBoth, ACallerThatThrowsStillWaitsForTheHelper) {
    std::atomic<bool> helper_done{false};
    EXPECT_THROW(run_both(
                     [&] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         helper_done = true;
                     },
                     [] { throw std::runtime_error("caller"); }),
                 std::runtime_error);
    EXPECT_TRUE(helper_done);
}

TEST(RunBoth, TheHelperIsAskedToStopOnlyWhenTheCallerThrows) {
    for (const bool caller_throws : {false, true}) {
        SCOPED_TRACE(caller_throws ? "caller throws" : "caller returns");
        std::atomic<bool> caller_done{false};
        bool stop_seen = false;
        auto helper = [&](const std::stop_token& stop) {
            while (!caller_done) std::this_thread::yield();
            // Joined with a stop asked or not: give a stop time to arrive.
            for (int i = 0; i < 50 && !stop.stop_requested(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop_seen = stop.stop_requested();
        };
        auto caller = [&] {
            caller_done = true;
            if (caller_throws) throw std::runtime_error("caller");
        };
        if (caller_throws) {
            EXPECT_THROW(run_both(helper, caller), std::runtime_error);
        } else {
            run_both(helper, caller);
        }
        EXPECT_EQ(stop_seen, caller_throws);
    }
}

TEST(RunBoth, RethrowFirstRaisesTheEarliestListedFailure) {
    const std::exception_ptr first = failure_of([] { throw std::runtime_error("first"); });
    const std::exception_ptr second = failure_of([] { throw std::logic_error("second"); });
    EXPECT_EQ(failure_of([] {}), nullptr);
    EXPECT_NO_THROW(rethrow_first({nullptr, nullptr}));
    EXPECT_THROW(rethrow_first({nullptr, first, second}), std::runtime_error);
    EXPECT_THROW(rethrow_first({second, first}), std::logic_error);
}

// A part of a file as read_two_parts sees it.
struct FakePart {
    struct Lines {
        bool ended_early_ = false;
        bool ended_early() const noexcept { return ended_early_; }
    } lines_;
    const Lines& lines() const noexcept { return lines_; }
};

TEST(ReadTwoParts, TheFirstPartsFailureFirstAndTheSecondsOnlyWhenBothPartsCount) {
    struct Case {
        const char* name;
        bool first_fails;
        bool first_ends_early;
        bool second_fails;
        const char* raised;  // nullptr: returns
        bool both_count;
    };
    const Case cases[] = {
        {"both read", false, false, false, nullptr, true},
        {"second fails", false, false, true, "second", false},
        {"both fail", true, false, true, "first", false},
        {"first ends early", false, true, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePart first;
        FakePart second;
        bool both = false;
        std::string raised;
        try {
            both = tessaline::read_two_parts(
                first, second,
                [&](FakePart& part) {
                    part.lines_.ended_early_ = c.first_ends_early;
                    if (c.first_fails) throw std::runtime_error("first");
                },
                [&](FakePart&, const std::stop_token&) {
                    if (c.second_fails) throw std::runtime_error("second");
                });
        } catch (const std::runtime_error& error) {
            raised = error.what();
        }
        EXPECT_EQ(raised, c.raised == nullptr ? "" : c.raised);
        if (c.raised == nullptr) {
            EXPECT_EQ(both, c.both_count);
        }
    }
}

TEST(ReplayColumnPrefault, ValuesWrittenWhileItRunsStayAsWritten) {
    // Columns of different row widths, each several pages long; the writer
    // fills them in row order while the helper faults them in, and one
    // column is filled before the helper starts.
    constexpr std::size_t kRows = 300000;
    std::vector<std::uint64_t> wide(kRows * 5);
    std::vector<std::uint8_t> narrow(kRows);
    std::vector<double> early(kRows);
    for (std::size_t row = 0; row < kRows; ++row) early[row] = static_cast<double>(row) + 0.5;
    {
        ColumnPrefault prefault({{wide.data(), 5 * sizeof(std::uint64_t)},
                                 {narrow.data(), sizeof(std::uint8_t)},
                                 {early.data(), sizeof(double)}},
                                kRows);
        for (std::size_t row = 0; row < kRows; ++row) {
            for (std::size_t i = 0; i < 5; ++i) wide[row * 5 + i] = row * 5 + i + 1;
            narrow[row] = static_cast<std::uint8_t>(row % 251 + 1);
            prefault.reached(row + 1);
        }
    }
    for (std::size_t row = 0; row < kRows; ++row) {
        for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(wide[row * 5 + i], row * 5 + i + 1) << row;
        ASSERT_EQ(narrow[row], row % 251 + 1) << row;
        ASSERT_EQ(early[row], static_cast<double>(row) + 0.5) << row;
    }
}

TEST(ReplayColumnPrefault, StartsAThreadOnlyForRowsToFaultIn) {
    std::vector<double> column(100000);
    struct Case {
        const char* name;
        std::vector<ColumnPrefault::Column> columns;
        std::size_t rows;
        bool started;
    };
    const Case cases[] = {
        {"no row", {{column.data(), sizeof(double)}}, 0, false},
        {"no column", {}, column.size(), false},
#if defined(MADV_POPULATE_WRITE)
        {"rows of a column", {{column.data(), sizeof(double)}}, column.size(), true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnPrefault prefault(c.columns, c.rows);
        EXPECT_EQ(prefault.started(), c.started);
    }
}

TEST(ReplayColumnPrefault, StopsWhenDestroyedBeforeItIsDone) {
    // Address space far larger than is ever faulted in: the destructor must
    // stop the helper, not wait for it to map it all.
    constexpr std::size_t kBytes = std::size_t{16} << 30;
    void* space = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) GTEST_SKIP() << "no address space for the test";
    {
        const ColumnPrefault prefault({{space, 4096}}, kBytes / 4096);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    munmap(space, kBytes);
}

TEST(ReplayColumnPrefault, TouchesNoColumnOnceStopped) {
    // The helper is let run to the end of a large column and stopped at
    // once; the column's memory is then replaced by fresh pages, as when a
    // column shrinks and the space is mapped again. None of them may be
    // faulted in afterwards.
    constexpr std::size_t kRowBytes = 4096;
    constexpr std::size_t kRows = std::size_t{1} << 16;  // 256 MiB of address space
    constexpr std::size_t kBytes = kRows * kRowBytes;
    void* space = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (space == MAP_FAILED) GTEST_SKIP() << "no address space for the test";
    {
        ColumnPrefault prefault({{space, kRowBytes}}, kRows);
        prefault.reached(kRows);  // no lead limit
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        prefault.stop();
        ASSERT_EQ(
            mmap(space, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0),
            space);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<unsigned char> resident(kRows);
    ASSERT_EQ(mincore(space, kBytes, resident.data()), 0);
    std::size_t faulted = 0;
    for (unsigned char page : resident) faulted += page & 1u;
    EXPECT_EQ(faulted, 0u);
    munmap(space, kBytes);
}

}  // namespace
}  // namespace tessaline::detail
