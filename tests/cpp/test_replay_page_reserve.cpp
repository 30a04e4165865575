// Memory in whole pieces, and a reserve handing pieces out in order, with
// pieces backed ahead of the taker by other threads and pieces donated by
// their owners: what the taker gets, how far ahead backing goes, and that
// every byte goes back to the system once.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "replay/page_pieces.hpp"
#include "replay/page_reserve.hpp"

namespace tessaline {
namespace {

// True when every page of [begin, begin + bytes) is mapped.
bool mapped(const void* begin, std::size_t bytes) {
    std::vector<unsigned char> pages((bytes + 4095) / 4096);
    return ::mincore(const_cast<void*>(begin), bytes, pages.data()) == 0;
}

// True when no page of [begin, begin + bytes) is mapped.
bool unmapped(const void* begin, std::size_t bytes) {
    for (std::size_t at = 0; at < bytes; at += 4096) {
        if (mapped(static_cast<const std::byte*>(begin) + at, 4096)) return false;
    }
    return true;
}

bool aligned(const void* piece) { return reinterpret_cast<std::uintptr_t>(piece) % kPieceBytes == 0; }

TEST(ReplayPageReserve, PiecesComeInOrderAlignedAndWritableUntilNoneIsLeft) {
    PageReserve reserve;
    EXPECT_EQ(reserve.take(), nullptr) << "not open yet";
    ASSERT_TRUE(reserve.open(5));
    EXPECT_FALSE(reserve.open(5)) << "opened once only";
    std::vector<std::byte*> pieces;
    while (void* piece = reserve.take()) pieces.push_back(static_cast<std::byte*>(piece));
    ASSERT_EQ(pieces.size(), 5u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_TRUE(aligned(pieces[i]));
        EXPECT_EQ(pieces[i], pieces[0] + i * kPieceBytes);
        std::memset(pieces[i], static_cast<int>(i), kPieceBytes);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i][kPieceBytes - 1], static_cast<std::byte>(i));
        ASSERT_EQ(::munmap(pieces[i], kPieceBytes), 0);  // the taker's to give back
    }
}

TEST(ReplayPageReserve, AReserveThatCannotBeHadIsEmpty) {
    const std::size_t cases[] = {0, std::numeric_limits<std::size_t>::max() / kPieceBytes,
                                 std::numeric_limits<std::size_t>::max()};
    for (const std::size_t pieces : cases) {
        SCOPED_TRACE(pieces);
        PageReserve reserve;
        EXPECT_FALSE(reserve.open(pieces));
        EXPECT_EQ(reserve.take(), nullptr);
        EXPECT_FALSE(reserve.back_one_ahead());
        reserve.back_ahead_until_closed();  // returns at once
    }
}

// Donated pieces, backed already and handed out first, count towards the
// lead; a small reserve has a smaller lead.
TEST(ReplayPageReserve, BackingStaysWithinTheLeadAndStopsWhenClosed) {
    struct Case {
        std::size_t pieces;
        std::size_t donated;
        std::size_t lead;
    };
    constexpr std::size_t kFull = PageReserve::kLeadPieces;
    const Case cases[] = {
        {kFull * 8 + 10, 0, kFull},
        {kFull * 8 + 10, 5, kFull},
        {kFull * 8 + 10, kFull + 3, kFull},
        {80, 0, 10},
        {80, 3, 10},
        {10, 0, PageReserve::kMinLeadPieces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pieces) + " pieces, " + std::to_string(c.donated) + " donated");
        PageReserve reserve;
        EXPECT_FALSE(reserve.back_one_ahead()) << "not open yet";
        ASSERT_TRUE(reserve.open(c.pieces));
        if (c.donated != 0) reserve.donate(map_pieces(c.donated), c.donated);
        std::size_t backed = 0;
        while (reserve.back_one_ahead()) ++backed;
        EXPECT_EQ(backed, c.lead - std::min(c.donated, c.lead));
        for (std::size_t i = 0; i < c.donated; ++i) ASSERT_EQ(::munmap(reserve.take(), kPieceBytes), 0);
        while (reserve.back_one_ahead()) ++backed;
        EXPECT_EQ(backed, c.lead);
        ASSERT_NE(reserve.take(), nullptr);  // backed already: the taker backs nothing
        EXPECT_TRUE(reserve.back_one_ahead());
        EXPECT_FALSE(reserve.back_one_ahead());
        reserve.close();
        EXPECT_EQ(reserve.take(), nullptr);
        EXPECT_FALSE(reserve.back_one_ahead());
    }
}

// A helper backs pieces while the taker takes them all, at its own pace; the
// helper returns once the reserve is closed, however far it got.
TEST(ReplayPageReserve, AHelperBacksAheadOfTheTakerUntilClosed) {
    for (const std::size_t pieces : {std::size_t{3}, PageReserve::kLeadPieces + 40}) {
        SCOPED_TRACE(pieces);
        PageReserve reserve;
        ASSERT_TRUE(reserve.open(pieces));
        std::thread helper([&] { reserve.back_ahead_until_closed(); });
        std::size_t taken = 0;
        while (auto* piece = static_cast<std::byte*>(reserve.take())) {
            piece[0] = std::byte{1};
            piece[kPieceBytes - 1] = std::byte{2};
            ASSERT_EQ(::munmap(piece, kPieceBytes), 0);
            ++taken;
        }
        EXPECT_EQ(taken, pieces);
        reserve.close();
        helper.join();
    }
    // Closed before all pieces are taken, with the helper waiting on a full lead.
    PageReserve reserve;
    ASSERT_TRUE(reserve.open(PageReserve::kLeadPieces * 2));
    std::thread helper([&] { reserve.back_ahead_until_closed(); });
    ASSERT_NE(reserve.take(), nullptr);
    reserve.close();
    helper.join();
}

// Donated pieces come first, whether the reserve is open or not; what is
// never taken, donated or not, goes back with the reserve.
TEST(ReplayPageReserve, DonatedPiecesComeFirstAndTheRestGoesBack) {
    std::byte* own_first = nullptr;
    std::byte* donated = map_pieces(3);
    ASSERT_NE(donated, nullptr);
    ASSERT_TRUE(aligned(donated));
    std::memset(donated, 7, 3 * kPieceBytes);  // backed, as a replay's buffers are
    {
        PageReserve reserve;
        reserve.donate(donated, 3);
        std::set<void*> taken;
        taken.insert(reserve.take());  // not open yet: a donated piece all the same
        ASSERT_TRUE(reserve.open(4));
        taken.insert(reserve.take());
        taken.insert(reserve.take());
        EXPECT_EQ(taken, (std::set<void*>{donated, donated + kPieceBytes, donated + 2 * kPieceBytes}));
        void* own = reserve.take();
        ASSERT_NE(own, nullptr);
        own_first = static_cast<std::byte*>(own);
        ASSERT_EQ(::munmap(donated, 3 * kPieceBytes), 0);
        ASSERT_EQ(::munmap(own, kPieceBytes), 0);
        std::byte* more = map_pieces(2);
        ASSERT_NE(more, nullptr);
        reserve.donate(more, 2);
        donated = more;
        EXPECT_TRUE(mapped(own_first + kPieceBytes, 3 * kPieceBytes));
    }
    EXPECT_TRUE(unmapped(donated, 2 * kPieceBytes));
    EXPECT_TRUE(unmapped(own_first + kPieceBytes, 3 * kPieceBytes));
}

TEST(ReplayPieceArray, HoldsItsValuesInWholePiecesAndHandsThemOver) {
    PieceArray<std::uint64_t> values(kPieceBytes / 8 + 1);  // two pieces
    EXPECT_EQ(values.size(), 0u);
    EXPECT_EQ(values.byte_size(), 2 * kPieceBytes);
    EXPECT_TRUE(aligned(values.data()));
    values.resize(kPieceBytes / 8 + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], 0u) << "fresh values are zero";
        values[i] = i;
    }
    values.pop_back();
    values.resize(values.size() + 1);
    EXPECT_EQ(values[values.size() - 1], 0u) << "a value dropped and taken again is zero";

    const PieceArray<std::uint64_t> copy = values;
    ASSERT_EQ(copy.size(), values.size());
    EXPECT_NE(copy.data(), values.data());
    EXPECT_EQ(copy[12345], 12345u);

    std::byte* const pieces = values.bytes();
    {
        PageReserve reserve;
        values.hand_over(reserve);
        EXPECT_EQ(values.size(), 0u);
        EXPECT_EQ(values.data(), nullptr);
        EXPECT_TRUE(mapped(pieces, 2 * kPieceBytes));
    }
    EXPECT_TRUE(unmapped(pieces, 2 * kPieceBytes));
    EXPECT_THROW(PieceArray<std::uint64_t>(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
}

}  // namespace
}  // namespace tessaline
