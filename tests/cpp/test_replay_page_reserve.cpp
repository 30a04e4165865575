// A reserve of address space handed out in pieces, in order, with pieces
// backed ahead of the taker by other threads: what the taker gets, how far
// ahead backing goes, and that every byte goes back to the system once.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "replay/page_reserve.hpp"

namespace tessaline {
namespace {

constexpr std::size_t kPiece = std::size_t{1} << 16;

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

TEST(ReplayPageReserve, PiecesComeInOrderAlignedAndWritableUntilNoneIsLeft) {
    PageReserve reserve(kPiece);
    EXPECT_EQ(reserve.take(), nullptr) << "not open yet";
    ASSERT_TRUE(reserve.open(5));
    EXPECT_FALSE(reserve.open(5)) << "opened once only";
    std::vector<std::byte*> pieces;
    while (void* piece = reserve.take()) pieces.push_back(static_cast<std::byte*>(piece));
    ASSERT_EQ(pieces.size(), 5u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces[i]) % kPiece, 0u);
        EXPECT_EQ(pieces[i], reserve.taken_begin() + i * kPiece);
        std::memset(pieces[i], static_cast<int>(i), kPiece);
    }
    EXPECT_EQ(reserve.taken_end(), reserve.taken_begin() + 5 * kPiece);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i][kPiece - 1], static_cast<std::byte>(i));
        ASSERT_EQ(::munmap(pieces[i], kPiece), 0);  // the taker's to give back
    }
}

TEST(ReplayPageReserve, AReserveThatCannotBeHadIsEmpty) {
    const std::size_t cases[] = {0, std::numeric_limits<std::size_t>::max() / kPiece,
                                 std::numeric_limits<std::size_t>::max()};
    for (const std::size_t pieces : cases) {
        SCOPED_TRACE(pieces);
        PageReserve reserve(kPiece);
        EXPECT_FALSE(reserve.open(pieces));
        EXPECT_EQ(reserve.take(), nullptr);
        EXPECT_FALSE(reserve.back_one_ahead());
        reserve.back_ahead_until_closed();  // returns at once
    }
}

TEST(ReplayPageReserve, BackingStaysWithinTheLeadAndStopsWhenClosed) {
    PageReserve reserve(kPiece);
    EXPECT_FALSE(reserve.back_one_ahead()) << "not open yet";
    ASSERT_TRUE(reserve.open(PageReserve::kLeadPieces + 10));
    std::size_t backed = 0;
    while (reserve.back_one_ahead()) ++backed;
    EXPECT_EQ(backed, PageReserve::kLeadPieces);
    ASSERT_NE(reserve.take(), nullptr);  // backed already: the taker backs nothing
    EXPECT_TRUE(reserve.back_one_ahead());
    EXPECT_FALSE(reserve.back_one_ahead());
    reserve.close();
    EXPECT_EQ(reserve.take(), nullptr);
    EXPECT_FALSE(reserve.back_one_ahead());
}

// A helper backs pieces while the taker takes them all, at its own pace; the
// helper returns once the reserve is closed, however far it got.
TEST(ReplayPageReserve, AHelperBacksAheadOfTheTakerUntilClosed) {
    for (const std::size_t pieces : {std::size_t{3}, PageReserve::kLeadPieces * 3}) {
        SCOPED_TRACE(pieces);
        PageReserve reserve(kPiece);
        ASSERT_TRUE(reserve.open(pieces));
        std::thread helper([&] { reserve.back_ahead_until_closed(); });
        std::size_t taken = 0;
        while (auto* piece = static_cast<std::byte*>(reserve.take())) {
            piece[0] = std::byte{1};
            piece[kPiece - 1] = std::byte{2};
            ++taken;
        }
        EXPECT_EQ(taken, pieces);
        reserve.close();
        helper.join();
    }
    // Closed before all pieces are taken, with the helper waiting on a full lead.
    PageReserve reserve(kPiece);
    ASSERT_TRUE(reserve.open(PageReserve::kLeadPieces * 2));
    std::thread helper([&] { reserve.back_ahead_until_closed(); });
    ASSERT_NE(reserve.take(), nullptr);
    reserve.close();
    helper.join();
}

TEST(ReplayPageReserve, ThePiecesNeverTakenGoBackWithTheReserve) {
    const std::byte* begin = nullptr;
    {
        PageReserve reserve(kPiece);
        ASSERT_TRUE(reserve.open(8));
        reserve.back_one_ahead();
        void* first = reserve.take();
        ASSERT_NE(first, nullptr);
        begin = reserve.taken_begin();
        EXPECT_TRUE(mapped(begin, 8 * kPiece));
        ASSERT_EQ(::munmap(first, kPiece), 0);
    }
    EXPECT_TRUE(unmapped(begin, 8 * kPiece));
}

}  // namespace
}  // namespace tessaline
