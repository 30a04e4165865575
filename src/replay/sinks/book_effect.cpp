/*
 * Reduces a file of events to its net result on a book, and folds such results together.
 * book_effect streams the file through a cursor with no book into an EffectSink, which keeps the
 * last write per price, while the last trade comes from the stream itself. The two then functions
 * fold a later effect onto an effect or a state by merging sorted sides, so the lists must stay
 * best first with one write per price. The byte form is checked for that order when read back,
 * because merging does not check it. opens_with_snapshot answers the reset question alone and
 * stops reading as soon as it can.
 */
#include "replay/sinks/book_effect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "ingest/header_mapped_loader.hpp"
#include "replay/engine/event_stream.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "replay/state/last_writes.hpp"
#include "replay/state/level_bytes.hpp"

namespace tessaline {

namespace {

// Two lists of writes to one side, both best first, merged into one: at a
// price both touch, the later write wins. Removals are kept only when asked:
// over an empty or reset book they remove nothing.
std::vector<BookLevel> merge_side(const std::vector<BookLevel>& earlier, const std::vector<BookLevel>& later,
                                  bool is_ask, bool keep_removals) {
    // A single pass with one index per list, which relies on both being sorted in the direction
    // that is_ask gives; an unsorted input would leave duplicate prices or misplaced levels.
    std::vector<BookLevel> merged;
    merged.reserve(earlier.size() + later.size());
    auto push = [&](const BookLevel& level) {
        if (keep_removals || level.quantity != 0.0) merged.push_back(level);
    };
    // Asks are best at the lowest price, bids at the highest.
    auto before = [is_ask](double a, double b) { return is_ask ? a < b : a > b; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < earlier.size() && j < later.size()) {
        if (before(earlier[i].price, later[j].price)) {
            push(earlier[i++]);
        } else if (before(later[j].price, earlier[i].price)) {
            push(later[j++]);
        } else {
            // Neither price comes before the other, so they are equal: the earlier write is
            // skipped even when the later one is a removal that push drops. Bids 100 x 2 then 100
            // x 0 leave no level at 100, or the removal alone when removals are kept.
            push(later[j++]);
            ++i;
        }
    }
    for (; i < earlier.size(); ++i) push(earlier[i]);
    for (; j < later.size(); ++j) push(later[j]);
    return merged;
}

// Returns a reference to one of its arguments, so both must outlive its use; the callers copy from
// it at once.
const std::optional<LastTrade>& latest(const std::optional<LastTrade>& earlier,
                                       const std::optional<LastTrade>& later) noexcept {
    return later ? later : earlier;
}

constexpr char kEffectTag = 'E';
constexpr std::uint8_t kVersion = 1;
// Bits of the flags byte, distinct powers of two because they are combined: an effect that resets
// and whose last trade had the buyer as maker is written as 4 + 1 + 2 = 7.
constexpr std::uint8_t kHasTrade = 1;
constexpr std::uint8_t kBuyerIsMaker = 2;
constexpr std::uint8_t kResets = 4;

// A side of an effect as deserialize_effect accepts it: best first, one
// write per price, no NaN price, and no removal when the effect resets.
void check_writes(const std::vector<BookLevel>& writes, bool is_ask, bool resets) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
        // Tested separately because the order check below compares neighbours, and would let a NaN
        // through as the only write of a side.
        if (std::isnan(writes[i].price)) throw std::invalid_argument("a book effect cannot hold a NaN price");
        if (resets && writes[i].quantity == 0.0) throw std::invalid_argument("not the bytes of a book effect");
        // The comparison is strict, so a repeated price is refused as well as a misplaced one.
        if (i != 0 && !(is_ask ? writes[i - 1].price < writes[i].price : writes[i - 1].price > writes[i].price)) {
            throw std::invalid_argument("book effect writes must be best first, one per price");
        }
    }
}

}  // namespace

bool same_effect(const BookEffect& a, const BookEffect& b) noexcept {
    return a.resets == b.resets && same_levels(a.bids, b.bids) && same_levels(a.asks, b.asks) &&
           same_trade(a.last_trade, b.last_trade);
}

BookEffect then(const BookEffect& earlier, const BookEffect& later) {
    // A reset drops everything before it, the earlier last trade included, even when the later
    // effect has no trade.
    if (later.resets) return later;
    BookEffect combined;
    combined.resets = earlier.resets;
    // Without a reset in the earlier effect, a removal has to stay: the state this is later
    // applied to may hold that price. After a reset the starting book is empty and the merge has
    // already carried the removal out.
    combined.bids = merge_side(earlier.bids, later.bids, false, !earlier.resets);
    combined.asks = merge_side(earlier.asks, later.asks, true, !earlier.resets);
    combined.last_trade = latest(earlier.last_trade, later.last_trade);
    return combined;
}

BookState then(const BookState& state, const BookEffect& effect) {
    if (effect.resets) return as_state(effect);
    BookState next;
    // A state holds levels only, so a removal takes out the level it meets and is itself dropped.
    next.bids = merge_side(state.bids, effect.bids, false, false);
    next.asks = merge_side(state.asks, effect.asks, true, false);
    next.last_trade = latest(state.last_trade, effect.last_trade);
    return next;
}

// The levels are copied unfiltered, so the state must hold no zero quantities: deserialize_effect
// refuses them in an effect that resets.
BookEffect as_effect(const BookState& state) { return {true, state.bids, state.asks, state.last_trade}; }

BookState as_state(const BookEffect& effect) {
    BookState state;
    // Merging with an empty list keeps the order and filters out the removals.
    state.bids = merge_side({}, effect.bids, false, false);
    state.asks = merge_side({}, effect.asks, true, false);
    state.last_trade = effect.last_trade;
    return state;
}

std::string serialize_effect(const BookEffect& effect) {
    std::string out;
    // Affects allocation only, not the bytes written.
    out.reserve(3 + 16 + 48 + 16 * (effect.bids.size() + effect.asks.size()));
    out.push_back(kEffectTag);
    out.push_back(static_cast<char>(kVersion));
    std::uint8_t flags = effect.resets ? kResets : 0;
    if (effect.last_trade) {
        // The trade's maker side travels in the flags, and deserialize_effect hands it back to
        // read_trade from there.
        flags |= kHasTrade;
        if (effect.last_trade->is_buyer_market_maker) flags |= kBuyerIsMaker;
    }
    out.push_back(static_cast<char>(flags));
    level_bytes::put_word(out, effect.bids.size());
    level_bytes::put_word(out, effect.asks.size());
    if (effect.last_trade) level_bytes::put_trade(out, *effect.last_trade);
    level_bytes::put_levels(out, effect.bids);
    level_bytes::put_levels(out, effect.asks);
    return out;
}

BookEffect deserialize_effect(std::string_view bytes) {
    // The fields are read in the order serialize_effect writes them: tag, version, flags, both
    // counts, the trade if flagged, bids, asks. A change to one function needs the same change in
    // the other.
    level_bytes::Reader in(bytes);
    if (in.byte() != static_cast<std::uint8_t>(kEffectTag)) {
        throw std::invalid_argument("not the bytes of a book effect");
    }
    if (in.byte() != kVersion) throw std::invalid_argument("book effect bytes of an unknown version");
    const std::uint8_t flags = in.byte();
    // A bit outside the three known ones, such as 8, is refused rather than ignored.
    if ((flags & ~(kHasTrade | kBuyerIsMaker | kResets)) != 0) {
        throw std::invalid_argument("not the bytes of a book effect");
    }
    const std::uint64_t bid_count = in.word();
    const std::uint64_t ask_count = in.word();
    BookEffect effect;
    effect.resets = (flags & kResets) != 0;
    if ((flags & kHasTrade) != 0) effect.last_trade = level_bytes::read_trade(in, (flags & kBuyerIsMaker) != 0);
    effect.bids = level_bytes::read_levels(in, bid_count);
    effect.asks = level_bytes::read_levels(in, ask_count);
    if (in.remaining() != 0) throw std::invalid_argument("book effect bytes go on past the effect");
    check_writes(effect.bids, false, effect.resets);
    check_writes(effect.asks, true, effect.resets);
    return effect;
}

namespace {

// The writes of a file's depth events, as the cursor walks them: the last
// write to every price, and whether the first depth row was a snapshot level.
class EffectSink {
public:
    template <class Cursor>
    void after(const Cursor&, const CursorStep& step, bool) {
        const ReplayEvent& event = step.event;
        if (event.kind == EventKind::Trade) return;
        // Decided before the NaN test below, so a first depth row that removes at a NaN price
        // still settles whether the file resets.
        if (!seen_depth_) {
            seen_depth_ = true;
            resets_ = step.key.kind == RowKind::SnapshotLevel;
        }
        if (std::isnan(event.price)) {
            if (event.quantity == 0.0) return;  // removes nothing: no level equals NaN
            throw std::domain_error(
                "the file writes a level at a NaN price, whose place in the book depends on "
                "every level before it; replay such files one after the other instead");
        }
        (event.kind == EventKind::Ask ? asks_ : bids_).write(event.price, event.quantity);
    }

    BookEffect effect() const {
        BookEffect effect;
        effect.resets = resets_;
        // The second argument asks for removals, which are wanted only when a state before the
        // file can show through.
        effect.bids = bids_.best_first(false, !resets_);
        effect.asks = asks_.best_first(true, !resets_);
        return effect;
    }

private:
    LastWrites bids_;
    LastWrites asks_;
    // Stays false through leading trades, so they do not settle resets_; a file without depth rows
    // never resets.
    bool seen_depth_ = false;
    bool resets_ = false;
};

}  // namespace

BookEffect book_effect(const std::string& csv_path, WorkControl* control, RowFailureSink* failures,
                       std::uint64_t* rows_read, const InstrumentChoice& instrument) {
    BookEffect effect;
    // The key columns are read because the sink takes the row kind from step.key.
    walk_stream(csv_path, ReplayStart{}, failures, control, KeyColumns::Read, TradeNumbers::Dropped, instrument,
                [&](EventStream& stream) {
                    NoBook none;
                    ReplayCursor<NoBook> cursor(stream, none, control);
                    EffectSink sink;
                    cursor.run_to_end(sink);
                    effect = sink.effect();
                    // EffectSink ignores trades, so the last one is taken from the stream, after
                    // the cursor has run to the end.
                    effect.last_trade = stream.last_trade();
                    // Set only once the whole file has been walked; an exception on the way leaves
                    // the caller's value untouched.
                    if (rows_read != nullptr) *rows_read = stream.file_events();
                });
    return effect;
}

bool opens_with_snapshot(const std::string& csv_path, const InstrumentChoice& instrument) {
    // The rows read here are read again by the replay, which reports them.
    QuietRowFailures quiet;
    // Per market: whose its rows without a symbol are, once a named row
    // tells; and the kind of its first depth row without a symbol till then.
    enum class Owner : std::uint8_t { Unknown, Chosen, Other };
    std::array<Owner, kMarketCount> owner{};
    // Empty until a depth row without a symbol is met; then true for a snapshot level, false for
    // another depth row.
    std::array<std::optional<bool>, kMarketCount> waiting{};
    HeaderMappedReader reader(csv_path, HeaderMappedReader::Fields::Book);
    reader.skip_byte_order_mark();
    reader.report_failures_to(&quiet);
    while (const DecodedRow* row = reader.next()) {
        const Market market = reader.origin().market;
        if (instrument.market && market != *instrument.market) continue;
        const auto m = static_cast<std::size_t>(market);
        const std::string_view symbol = symbol_of(*row);
        if (!symbol.empty()) {
            // With no symbol chosen, a row with any symbol counts as the instrument's.
            if (instrument.symbol && symbol != *instrument.symbol) {
                owner[m] = Owner::Other;
                continue;
            }
            owner[m] = Owner::Chosen;
            // The waiting row came earlier in the file than this one, so it gives the answer even
            // when this row is a trade.
            if (waiting[m]) return *waiting[m];
        } else if (owner[m] == Owner::Other) {
            continue;
        } else if (owner[m] == Owner::Unknown) {
            // Only the first such depth row is kept, and trades are passed over: a trade, a
            // snapshot level, then an ordinary depth row leave true.
            if (!row->is_trade && !waiting[m]) waiting[m] = row->is_snapshot;
            continue;
        }
        if (!row->is_trade) return row->is_snapshot;
    }
    // A market of rows without a symbol only is the instrument (market, "").
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        // A non-empty chosen symbol that no row named does not match here, so the answer falls
        // through to false.
        if (owner[m] == Owner::Unknown && waiting[m] && (!instrument.symbol || instrument.symbol->empty())) {
            return *waiting[m];
        }
    }
    // Also the answer when the instrument has no depth row at all.
    return false;
}

}  // namespace tessaline
