/*
 * Decodes each given file whole into memory, settles on one instrument and appends its rows, as
 * MarketEvents, to a single result in file order. Within a file the steps depend on each other:
 * symbols become indices while decoding, the instrument is chosen from those indices, the clock
 * offset is found over the kept rows, and only then are events built, since their times can need
 * that offset. The instrument found in the first file with rows binds the files after it, and one
 * failure sink counts across all of them. Offsets and message boundaries are worked out per file.
 */
#include "backtest/decoded_recording_source.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/row_failure_sink.hpp"

namespace tessaline::backtest {

namespace {

const char* market_name(Market market) {
    switch (market) {
        case Market::SPOT: return "SPOT";
        case Market::USD_M_FUTURES: return "USD_M_FUTURES";
        case Market::COIN_M_FUTURES: return "COIN_M_FUTURES";
    }
    // Reached only by a value outside the enumerators; the switch has no default case.
    return "?";
}

// What the rules below read of a decoded row.
struct Row {
    std::int64_t event_time;
    std::int64_t transaction_time;
    std::int64_t receive_time;
    std::int64_t final_update_id;
    double price;
    double quantity;
    std::uint32_t symbol;  // index into the file's symbols; kNoSymbol for a snapshot level without one
    Market market;
    RowKind kind;
    Side side;
};

// The largest 32-bit value, so it does not meet a real index. It must not be used to index the
// symbols: choose_instrument replaces it in every row before it returns.
constexpr std::uint32_t kNoSymbol = 0xFFFFFFFFU;

// Counts failed rows and stream damage together and keeps text for the first of either only, so a
// badly broken file costs no more memory than one bad row.
class CountingSink final : public RowFailureSink {
public:
    void row_failed(std::uint64_t /*offset*/, std::string_view line, const char* message) override {
        // The text is copied because the view does not own its characters, and the line is cut to
        // 200 characters to bound the message.
        if (count_++ == 0) first_ = std::string(message) + ": " + std::string(line.substr(0, 200));
    }
    void stream_damaged(StreamDamage damage, std::string_view csv_path) override {
        if (count_++ == 0) first_ = stream_damage_message(damage, csv_path);
    }
    std::uint64_t count() const noexcept { return count_; }
    const std::string& first() const noexcept { return first_; }

private:
    std::uint64_t count_ = 0;
    std::string first_;
};

struct FileRows {
    std::vector<Row> rows;
    std::vector<std::string> symbols;
};

// Keeps the rows of all instruments, as the choice between them needs the whole file. Rows that
// fail to decode go to the sink.
FileRows read_rows(const std::string& path, RowFailureSink& sink, WorkControl* control) {
    FileRows file;
    HeaderMappedReader reader(path, HeaderMappedReader::Fields::All);
    reader.report_failures_to(&sink);
    reader.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    WorkPacer pacer(control, WorkPacer::Thread::Caller);
    // Stores each distinct symbol once, in order of first appearance. The list only grows, so an
    // index already given to a row stays valid. The search is linear, which suits files with few
    // symbols.
    const auto symbol_index = [&file](std::string_view symbol) {
        if (symbol.empty()) return kNoSymbol;
        const auto found = std::find(file.symbols.begin(), file.symbols.end(), symbol);
        if (found != file.symbols.end()) return static_cast<std::uint32_t>(found - file.symbols.begin());
        file.symbols.emplace_back(symbol);
        return static_cast<std::uint32_t>(file.symbols.size() - 1);
    };
    while (const DecodedRow* decoded = reader.next()) {
        pacer.step();
        // Asked again for every row, as one file may hold rows of several markets.
        const Market market = reader.origin().market;
        if (decoded->is_trade) {
            // A trade has no update id; the 0 put in its place is never compared, because
            // same_message looks at ids of depth rows only.
            const TradeRow& trade = decoded->trade;
            // A buyer who made the market: the seller took it.
            file.rows.push_back(Row{trade.event_time, trade.transaction_time, trade.timestamp_of_receive, 0,
                                    trade.price, trade.quantity, symbol_index(trade.symbol), market, RowKind::Trade,
                                    trade.is_buyer_market_maker ? Side::Sell : Side::Buy});
        } else {
            const DepthRow& depth = decoded->depth;
            file.rows.push_back(Row{depth.event_time, depth.transaction_time, depth.timestamp_of_receive,
                                    depth.final_update_id, depth.price, depth.quantity, symbol_index(depth.symbol),
                                    market, decoded->is_snapshot ? RowKind::Snapshot : RowKind::Depth,
                                    depth.is_ask ? Side::Sell : Side::Buy});
        }
    }
    return file;
}

std::string instrument_name(Market market, const std::string& symbol) {
    return std::string(market_name(market)) + " " + (symbol.empty() ? "(no symbol)" : symbol);
}

// Gives snapshot levels without a symbol the one symbol their market's
// other rows name, then picks the instrument; returns its symbol's index.
std::pair<Market, std::uint32_t> choose_instrument(const std::string& path, FileRows& file,
                                                   const RecordingChoice& choice) {
    // Distinct pairs of market and symbol in order of first appearance, which is also the order
    // the error messages list them in.
    std::vector<std::pair<Market, std::uint32_t>> instruments;
    for (const Row& row : file.rows) {
        if (row.symbol == kNoSymbol) continue;
        const std::pair<Market, std::uint32_t> instrument{row.market, row.symbol};
        if (std::find(instruments.begin(), instruments.end(), instrument) == instruments.end()) {
            instruments.push_back(instrument);
        }
    }
    // Runs before the choice is applied, so levels that cannot be attributed raise an error even
    // when another market was asked for.
    for (Row& row : file.rows) {
        if (row.symbol != kNoSymbol) continue;
        std::vector<std::uint32_t> named;
        for (const auto& [market, symbol] : instruments) {
            if (market == row.market) named.push_back(symbol);
        }
        if (named.size() > 1) {
            throw std::invalid_argument(path + ": snapshot levels of " + market_name(row.market) +
                                        " carry no symbol and that market's rows name several symbols (" +
                                        file.symbols[named[0]] + ", " + file.symbols[named[1]] +
                                        "...): the levels cannot be attributed");
        }
        // The new entry gets an index of its own, so these levels can be listed and picked like
        // any named instrument.
        if (named.empty()) {  // a market of snapshot levels only: its own instrument
            file.symbols.emplace_back();
            named.push_back(static_cast<std::uint32_t>(file.symbols.size() - 1));
            instruments.emplace_back(row.market, named[0]);
            for (Row& other : file.rows) {
                if (other.symbol == kNoSymbol && other.market == row.market) other.symbol = named[0];
            }
        }
        row.symbol = named[0];
    }
    // A part of the choice left unset matches everything, so a file with a single instrument needs
    // neither market nor symbol.
    std::vector<std::pair<Market, std::uint32_t>> picked;
    for (const auto& instrument : instruments) {
        if (choice.market && instrument.first != *choice.market) continue;
        if (choice.symbol && file.symbols[instrument.second] != *choice.symbol) continue;
        picked.push_back(instrument);
    }
    std::string held;
    for (const auto& [market, symbol] : instruments) {
        held += (held.empty() ? "" : ", ") + instrument_name(market, file.symbols[symbol]);
    }
    if (picked.empty()) {
        throw std::invalid_argument(path + ": no rows of the instrument asked for; the file holds " +
                                    (held.empty() ? std::string("no rows") : held));
    }
    if (picked.size() > 1) {
        throw std::invalid_argument(path + ": the file holds several instruments (" + held +
                                    "): pass market= and symbol= to pick one");
    }
    return picked[0];
}

// Two trades or two snapshot levels never count as one message here; runs of snapshot levels are
// delimited separately, by kind alone.
bool same_message(const Row& a, const Row& b) noexcept {
    return a.kind == RowKind::Depth && b.kind == RowKind::Depth && a.final_update_id == b.final_update_id &&
           a.event_time == b.event_time;
}

}  // namespace

DecodedRecording decode_recordings(const std::vector<std::string>& paths, const RecordingChoice& choice,
                                   WorkControl* control) {
    DecodedRecording out;
    CountingSink sink;
    RecordingChoice chosen = choice;
    for (const std::string& path : paths) {
        FileRows file = read_rows(path, sink, control);
        // Only the chosen instrument's rows are kept, so the neighbours compared below are its
        // own: another instrument's row in between does not split a message.
        std::vector<Row> rows;
        if (!file.rows.empty()) {
            const auto [market, symbol] = choose_instrument(path, file, chosen);
            // Later days keep to the first day's instrument.
            chosen.market = out.market = market;
            // Carried over as text, not as an index, since the same symbol can have a different
            // index in the next file.
            chosen.symbol = out.symbol = file.symbols[symbol];
            for (const Row& row : file.rows) {
                if (row.market == market && row.symbol == symbol) rows.push_back(row);
            }
        }
        // The one constant that makes no event of the file received before it happened.
        std::int64_t offset = 0;
        // The offset is the largest event time minus receive time. With events at 100 and 205
        // received at 103 and 201, the gaps are -3 and 4, so the offset is 4 and the local times
        // are 107 and 205. The first gap is taken as it is, not compared with 0, so gaps of -5 and
        // -3 give -3. Snapshot levels are left out, and a file with nothing else keeps 0.
        if (!choice.feed_latency) {
            bool any = false;
            for (const Row& row : rows) {
                if (row.kind == RowKind::Snapshot) continue;
                const std::int64_t gap = row.event_time - row.receive_time;
                offset = any ? std::max(offset, gap) : gap;
                any = true;
            }
        }
        out.clock_offsets.push_back(offset);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            MarketEvent event;
            // With a given feed latency the offset stays 0, so a spot snapshot level received at
            // 1000 with a latency of 5 gets exchange time 1000 and local time 1005.
            event.exchange_time = row.kind != RowKind::Snapshot ? row.event_time
                                  : row.market != Market::SPOT  ? row.transaction_time
                                                                : row.receive_time + offset;
            event.local_time =
                choice.feed_latency ? event.exchange_time + *choice.feed_latency : row.receive_time + offset;
            event.price = row.price;
            event.quantity = row.quantity;
            event.kind = row.kind;
            event.side = row.side;
            // Null at either end of the file's rows, so a message or snapshot run never continues
            // into the next file.
            const Row* next = i + 1 < rows.size() ? &rows[i + 1] : nullptr;
            const Row* previous = i > 0 ? &rows[i - 1] : nullptr;
            if (row.kind == RowKind::Depth) {
                // For depth rows with equal event times and update ids 7, 7, 8, the second and
                // third end a message. A trade between two rows of the same id also ends it.
                event.ends_message = next == nullptr || !same_message(row, *next);
            } else if (row.kind == RowKind::Snapshot) {
                // A run is bounded by rows of another kind, whatever the levels' times; a lone
                // level both starts and ends its snapshot.
                event.starts_snapshot = previous == nullptr || previous->kind != RowKind::Snapshot;
                event.ends_message = next == nullptr || next->kind != RowKind::Snapshot;
            }
            out.events.push_back(event);
        }
    }
    // Totals over all files; the text belongs to the earliest failure in path order.
    out.bad_rows = sink.count();
    out.first_bad_row = sink.first();
    return out;
}

}  // namespace tessaline::backtest
