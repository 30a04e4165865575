// The replay's thread helpers. Batches handed from a making thread to a
// using one: every item arrives, in order; the maker's failure reaches the
// user after the batches made before it; a user that stops early releases a
// maker that waits for room. run_both: the helper's work runs on another
// thread and is done when the call returns, even when the caller's throws;
// rethrow_first raises the earliest failure listed. ColumnPrefault leaves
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
#include <string>
#include <thread>
#include <vector>

#include "replay/detail/batch_channel.hpp"
#include "replay/detail/column_prefault.hpp"
#include "replay/detail/run_both.hpp"

namespace tessaline::detail {
namespace {

TEST(ReplayBatchChannel, ItemsArriveInOrderAndTheMakersFailureAfterThem) {
    struct Case {
        const char* name;
        int items;
        bool maker_fails;
    };
    const Case cases[] = {{"no items", 0, false}, {"many batches", 10007, false}, {"maker fails", 5000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchChannel<int> channel(3);
        std::thread maker([&] {
            auto* batch = channel.empty_batch();
            for (int i = 0; i < c.items; ++i) {
                batch->push_back(i);
                if (batch->size() == 64) {
                    channel.hand_over(batch);
                    batch = channel.empty_batch();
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

TEST(ReplayBatchChannel, AUserThatStopsReleasesAWaitingMaker) {
    BatchChannel<int> channel(2);
    int batches_made = 0;
    std::thread maker([&] {
        while (auto* batch = channel.empty_batch()) {  // waits once both batches are handed over
            batch->push_back(batches_made++);
            channel.hand_over(batch);
        }
        channel.finish(nullptr);
    });
    auto* first = channel.next_full();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->front(), 0);
    channel.stop();
    maker.join();
    EXPECT_LE(batches_made, 3);
}

TEST(ReplayRunBoth, TheHelpersWorkRunsOnAnotherThreadAndIsDoneOnReturn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id helper_ran_on;
    std::thread::id caller_ran_on;
    run_both([&] { helper_ran_on = std::this_thread::get_id(); }, [&] { caller_ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(caller_ran_on, caller);
    EXPECT_NE(helper_ran_on, std::thread::id());
    EXPECT_NE(helper_ran_on, caller);
}

TEST(ReplayRunBoth, ACallerThatThrowsStillWaitsForTheHelper) {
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

TEST(ReplayRunBoth, RethrowFirstRaisesTheEarliestListedFailure) {
    const std::exception_ptr first = failure_of([] { throw std::runtime_error("first"); });
    const std::exception_ptr second = failure_of([] { throw std::logic_error("second"); });
    EXPECT_EQ(failure_of([] {}), nullptr);
    EXPECT_NO_THROW(rethrow_first({nullptr, nullptr}));
    EXPECT_THROW(rethrow_first({nullptr, first, second}), std::runtime_error);
    EXPECT_THROW(rethrow_first({second, first}), std::logic_error);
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
