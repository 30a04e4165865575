#include "replay/sinks/book_effect.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "ingest/header_mapped_loader.hpp"
#include "ingest/stream_format.hpp"
#include "replay/state/last_writes.hpp"
#include "replay/state/level_bytes.hpp"

namespace tessaline {

namespace {

// Two lists of writes to one side, both best first, merged into one: at a
// price both touch, the later write wins. Removals are kept only when asked:
// over an empty or reset book they remove nothing.
std::vector<BookLevel> merge_side(const std::vector<BookLevel>& earlier, const std::vector<BookLevel>& later,
                                  bool is_ask, bool keep_removals) {
    std::vector<BookLevel> merged;
    merged.reserve(earlier.size() + later.size());
    auto push = [&](const BookLevel& level) {
        if (keep_removals || level.quantity != 0.0) merged.push_back(level);
    };
    auto before = [is_ask](double a, double b) { return is_ask ? a < b : a > b; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < earlier.size() && j < later.size()) {
        if (before(earlier[i].price, later[j].price)) {
            push(earlier[i++]);
        } else if (before(later[j].price, earlier[i].price)) {
            push(later[j++]);
        } else {
            push(later[j++]);
            ++i;
        }
    }
    for (; i < earlier.size(); ++i) push(earlier[i]);
    for (; j < later.size(); ++j) push(later[j]);
    return merged;
}

const std::optional<LastTrade>& latest(const std::optional<LastTrade>& earlier,
                                       const std::optional<LastTrade>& later) noexcept {
    return later ? later : earlier;
}

constexpr char kEffectTag = 'E';
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kHasTrade = 1;
constexpr std::uint8_t kBuyerIsMaker = 2;
constexpr std::uint8_t kResets = 4;

// A side of an effect as deserialize_effect accepts it: best first, one
// write per price, no NaN price, and no removal when the effect resets.
void check_writes(const std::vector<BookLevel>& writes, bool is_ask, bool resets) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (std::isnan(writes[i].price)) throw std::invalid_argument("a book effect cannot hold a NaN price");
        if (resets && writes[i].quantity == 0.0) throw std::invalid_argument("not the bytes of a book effect");
        if (i != 0 && !(is_ask ? writes[i - 1].price < writes[i].price : writes[i - 1].price > writes[i].price)) {
            throw std::invalid_argument("book effect writes must be best first, one per price");
        }
    }
}

constexpr std::uint32_t kRowsBetweenChecks = std::uint32_t{1} << 14;

}  // namespace

bool same_effect(const BookEffect& a, const BookEffect& b) noexcept {
    return a.resets == b.resets && same_levels(a.bids, b.bids) && same_levels(a.asks, b.asks) &&
           same_trade(a.last_trade, b.last_trade);
}

BookEffect then(const BookEffect& earlier, const BookEffect& later) {
    if (later.resets) return later;
    BookEffect combined;
    combined.resets = earlier.resets;
    combined.bids = merge_side(earlier.bids, later.bids, false, !earlier.resets);
    combined.asks = merge_side(earlier.asks, later.asks, true, !earlier.resets);
    combined.last_trade = latest(earlier.last_trade, later.last_trade);
    return combined;
}

BookState then(const BookState& state, const BookEffect& effect) {
    if (effect.resets) return as_state(effect);
    BookState next;
    next.bids = merge_side(state.bids, effect.bids, false, false);
    next.asks = merge_side(state.asks, effect.asks, true, false);
    next.last_trade = latest(state.last_trade, effect.last_trade);
    return next;
}

BookEffect as_effect(const BookState& state) { return {true, state.bids, state.asks, state.last_trade}; }

BookState as_state(const BookEffect& effect) {
    BookState state;
    state.bids = merge_side({}, effect.bids, false, false);
    state.asks = merge_side({}, effect.asks, true, false);
    state.last_trade = effect.last_trade;
    return state;
}

std::string serialize_effect(const BookEffect& effect) {
    std::string out;
    out.reserve(3 + 16 + 48 + 16 * (effect.bids.size() + effect.asks.size()));
    out.push_back(kEffectTag);
    out.push_back(static_cast<char>(kVersion));
    std::uint8_t flags = effect.resets ? kResets : 0;
    if (effect.last_trade) {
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
    level_bytes::Reader in(bytes);
    if (in.byte() != static_cast<std::uint8_t>(kEffectTag)) {
        throw std::invalid_argument("not the bytes of a book effect");
    }
    if (in.byte() != kVersion) throw std::invalid_argument("book effect bytes of an unknown version");
    const std::uint8_t flags = in.byte();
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

// The trade of the row that starts at `offset`, read again with all its
// fields (the pass over the file reads only what the book needs).
std::optional<LastTrade> trade_at(const std::string& csv_path, std::uint64_t offset) {
    HeaderMappedReader whole(csv_path, HeaderMappedReader::Fields::All);
    if (!whole.read_header()) return std::nullopt;
    HeaderMappedReader one(whole, offset, LineReader::kToEnd, HeaderMappedReader::OnFailure::Stop);
    const DecodedRow* row = one.next();
    if (row == nullptr || !row->is_trade) return std::nullopt;  // the file changed since
    return last_trade_of(row->trade);
}

// The reader of a file's pass: only what the book needs, and the last
// trade read again from its offset afterwards (trade_at); a compressed file
// cannot be read from an offset, so its rows carry a trade's every number
// and the pass keeps the last trade itself.
std::unique_ptr<HeaderMappedReader> effect_reader(const std::string& csv_path) {
    auto reader = std::make_unique<HeaderMappedReader>(csv_path, HeaderMappedReader::Fields::Book);
    if (reader->lines().format() == StreamFormat::Plain) return reader;
    reader.reset();
    return std::make_unique<HeaderMappedReader>(csv_path, HeaderMappedReader::Fields::Keys);
}

}  // namespace

BookEffect book_effect(const std::string& csv_path, WorkControl* control, RowFailureSink* failures,
                       std::uint64_t* rows_read, const InstrumentChoice& instrument) {
    InstrumentFilter filter(instrument);
    const std::unique_ptr<HeaderMappedReader> pass = effect_reader(csv_path);
    HeaderMappedReader& reader = *pass;
    const bool trade_in_pass = reader.lines().format() != StreamFormat::Plain;
    reader.report_failures_to(failures);
    reader.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    LastWrites bids;
    LastWrites asks;
    BookEffect effect;
    bool seen_depth = false;
    constexpr std::uint64_t kNoTrade = LineReader::kToEnd;
    std::uint64_t last_trade_at = kNoTrade;
    std::uint64_t rows = 0;
    WorkPacer pacer(control, WorkPacer::Thread::Caller, kRowsBetweenChecks,
                    control != nullptr ? reader.lines().file_size() : 0);
    while (const DecodedRow* row = reader.next()) {
        pacer.step(reader.lines().position());
        if (!filter.keeps(reader.origin().market, symbol_of(*row))) continue;
        ++rows;
        if (row->is_trade) {
            last_trade_at = reader.lines().line_start();
            if (trade_in_pass) effect.last_trade = last_trade_of(row->trade);
            continue;
        }
        const DepthRow& level = row->depth;
        if (!seen_depth) {
            seen_depth = true;
            effect.resets = row->is_snapshot;
        }
        if (std::isnan(level.price)) {
            if (level.quantity == 0.0) continue;  // removes nothing: no level equals NaN
            throw std::domain_error(
                "the file writes a level at a NaN price, whose place in the book depends on "
                "every level before it; replay such files one after the other instead");
        }
        (level.is_ask ? asks : bids).write(level.price, level.quantity);
    }
    if (!filter.seen().empty()) {
        // The file judged as load_keyed_events judges it, and read again
        // where a choice of symbol alone kept another market's rows.
        const Instrument chosen = choose_instrument(csv_path, filter.seen(), instrument);
        if (needs_second_read(filter.seen(), chosen)) {
            QuietRowFailures reported_already;
            return book_effect(csv_path, control, &reported_already, rows_read, choice_of(chosen));
        }
    }
    if (last_trade_at != kNoTrade && !trade_in_pass) effect.last_trade = trade_at(csv_path, last_trade_at);
    if (rows_read != nullptr) *rows_read = rows;
    effect.bids = bids.best_first(false, !effect.resets);
    effect.asks = asks.best_first(true, !effect.resets);
    return effect;
}

bool opens_with_snapshot(const std::string& csv_path, const InstrumentChoice& instrument) {
    // The rows read here are read again by the replay, which reports them.
    QuietRowFailures quiet;
    // Per market: whose its rows without a symbol are, once a named row
    // tells; and the kind of its first depth row without a symbol till then.
    enum class Owner : std::uint8_t { Unknown, Chosen, Other };
    std::array<Owner, kMarketCount> owner{};
    std::array<std::optional<bool>, kMarketCount> waiting{};
    HeaderMappedReader reader(csv_path, HeaderMappedReader::Fields::Book);
    reader.report_failures_to(&quiet);
    while (const DecodedRow* row = reader.next()) {
        const Market market = reader.origin().market;
        if (instrument.market && market != *instrument.market) continue;
        const auto m = static_cast<std::size_t>(market);
        const std::string_view symbol = symbol_of(*row);
        if (!symbol.empty()) {
            if (instrument.symbol && symbol != *instrument.symbol) {
                owner[m] = Owner::Other;
                continue;
            }
            owner[m] = Owner::Chosen;
            if (waiting[m]) return *waiting[m];
        } else if (owner[m] == Owner::Other) {
            continue;
        } else if (owner[m] == Owner::Unknown) {
            if (!row->is_trade && !waiting[m]) waiting[m] = row->is_snapshot;
            continue;
        }
        if (!row->is_trade) return row->is_snapshot;
    }
    // A market of rows without a symbol only is the instrument (market, "").
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        if (owner[m] == Owner::Unknown && waiting[m] && (!instrument.symbol || instrument.symbol->empty())) {
            return *waiting[m];
        }
    }
    return false;
}

}  // namespace tessaline
