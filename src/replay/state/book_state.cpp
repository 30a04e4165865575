/*
 * Compares, checks and serializes book states. serialize_state writes a tag, a version, flags, two
 * level counts, the trade if there is one, then bids and asks; deserialize_state must read them in
 * that same order, and runs check_side on both sides before it returns. serialize_state checks
 * nothing, so an invalid state only fails when it is read back. check_side and valid_sides share
 * level_fault and in_order, so the one that throws and the one that answers false apply the same
 * rules.
 */
#include "replay/state/book_state.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "replay/state/level_bytes.hpp"

namespace tessaline {

namespace {

bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

constexpr char kStateTag = 'S';
constexpr std::uint8_t kVersion = 1;
// Bits of the flags byte: serialize_state writes 0 without a trade, 1 for a trade whose buyer is
// not the maker, 3 for one whose buyer is.
constexpr std::uint8_t kHasTrade = 1;
constexpr std::uint8_t kBuyerIsMaker = 2;

}  // namespace

bool same_levels(const std::vector<BookLevel>& a, const std::vector<BookLevel>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i].price, b[i].price) || !same_bits(a[i].quantity, b[i].quantity)) return false;
    }
    return true;
}

bool same_trade(const std::optional<LastTrade>& a, const std::optional<LastTrade>& b) noexcept {
    if (a.has_value() != b.has_value()) return false;
    // Past the test above, both are present or both absent, so looking at `a` alone settles it for
    // `b` too.
    if (!a) return true;
    return a->timestamp_of_receive == b->timestamp_of_receive && a->event_time == b->event_time &&
           a->transaction_time == b->transaction_time && a->trade_id == b->trade_id && same_bits(a->price, b->price) &&
           same_bits(a->quantity, b->quantity) && a->is_buyer_market_maker == b->is_buyer_market_maker;
}

bool same_state(const BookState& a, const BookState& b) noexcept {
    return same_levels(a.bids, b.bids) && same_levels(a.asks, b.asks) && same_trade(a.last_trade, b.last_trade);
}

namespace {

// Why `level` (the 1-based `position` of its side) cannot be in a state, or
// null when it can.
const char* level_fault(const BookLevel& level) noexcept {
    if (std::isnan(level.price)) return "cannot hold a NaN price";
    if (std::isinf(level.price)) return "cannot hold an infinite price";
    // NaN needs its own test, since it compares false with 0.0 both ways and would pass the checks
    // below.
    if (std::isnan(level.quantity)) return "cannot hold a NaN quantity";
    if (std::isinf(level.quantity)) return "cannot hold an infinite quantity";
    // Also catches -0.0, which compares equal to 0.0.
    if (level.quantity == 0.0) return "holds no level of quantity 0";
    if (level.quantity < 0.0) return "cannot hold a negative quantity";
    return nullptr;
}

// Strict, so a repeated price fails on either side: bids 101, 100 pass, while 100, 100 do not.
bool in_order(double before, double price, bool is_ask) noexcept { return is_ask ? before < price : before > price; }

}  // namespace

void check_side(const std::vector<BookLevel>& levels, bool is_ask, const char* side_name) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const std::string where = std::string(" (") + side_name + " level " + std::to_string(i + 1) + ")";
        if (const char* fault = level_fault(levels[i]))
            throw std::invalid_argument(std::string("a book state ") + fault + where);
        // A level's own fault is looked for first, so both prices compared here are finite. Asks
        // 100, 102, 101 fail at i = 2, reported as "asks level 3".
        if (i != 0 && !in_order(levels[i - 1].price, levels[i].price, is_ask)) {
            throw std::invalid_argument(std::string("book state levels must be best first, one per price") + where);
        }
    }
}

bool valid_sides(const BookState& state) noexcept {
    for (const auto* side : {&state.bids, &state.asks}) {
        for (std::size_t i = 0; i < side->size(); ++i) {
            if (level_fault((*side)[i]) != nullptr) return false;
            // The side's address picks the direction: rising for asks, falling for bids.
            if (i != 0 && !in_order((*side)[i - 1].price, (*side)[i].price, side == &state.asks)) return false;
        }
    }
    return true;
}

bool crossed(const BookState& state) noexcept {
    // The front levels are the best ones only while the sides are sorted best first; an empty side
    // crosses nothing.
    return !state.bids.empty() && !state.asks.empty() && state.bids.front().price >= state.asks.front().price;
}

std::string serialize_state(const BookState& state) {
    std::string out;
    // Header bytes, two counts, a trade and 16 bytes a level: 2 bids and 1 ask reserve 3 + 16 + 48
    // + 48 = 115. The trade's 48 are reserved even when there is none.
    out.reserve(3 + 16 + 48 + 16 * (state.bids.size() + state.asks.size()));
    out.push_back(kStateTag);
    out.push_back(static_cast<char>(kVersion));
    std::uint8_t flags = 0;
    if (state.last_trade) {
        flags |= kHasTrade;
        if (state.last_trade->is_buyer_market_maker) flags |= kBuyerIsMaker;
    }
    out.push_back(static_cast<char>(flags));
    level_bytes::put_word(out, state.bids.size());
    level_bytes::put_word(out, state.asks.size());
    if (state.last_trade) level_bytes::put_trade(out, *state.last_trade);
    level_bytes::put_levels(out, state.bids);
    level_bytes::put_levels(out, state.asks);
    return out;
}

BookState deserialize_state(std::string_view bytes) {
    level_bytes::Reader in(bytes);
    if (in.byte() != static_cast<std::uint8_t>(kStateTag)) throw std::invalid_argument("not the bytes of a book state");
    if (in.byte() != kVersion) throw std::invalid_argument("book state bytes of an unknown version");
    const std::uint8_t flags = in.byte();
    // Refuses unknown bits: flags of 5 leave 4 after the mask and throw.
    if ((flags & ~(kHasTrade | kBuyerIsMaker)) != 0) throw std::invalid_argument("not the bytes of a book state");
    const std::uint64_t bid_count = in.word();
    const std::uint64_t ask_count = in.word();
    BookState state;
    if ((flags & kHasTrade) != 0) state.last_trade = level_bytes::read_trade(in, (flags & kBuyerIsMaker) != 0);
    state.bids = level_bytes::read_levels(in, bid_count);
    state.asks = level_bytes::read_levels(in, ask_count);
    if (in.remaining() != 0) throw std::invalid_argument("book state bytes go on past the state");
    check_side(state.bids, false, "bids");
    check_side(state.asks, true, "asks");
    return state;
}

}  // namespace tessaline
