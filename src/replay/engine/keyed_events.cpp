#include "replay/engine/keyed_events.hpp"

#include <atomic>
#include <stop_token>
#include <utility>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/two_halves.hpp"
#include "replay/engine/load_events.hpp"

namespace tessaline {

namespace {

// How many bytes of rows go by between two looks at the control.
constexpr std::uint64_t kCheckBytes = std::uint64_t{256} << 10;

// Drains a reader, calling `every_stretch(bytes_done_in_this_part)` each
// kCheckBytes of rows; `last_trade` ends as the part's last trade, if any.
template <KeyColumns kKeyColumns, class EveryStretch>
void drain_part(HeaderMappedReader& reader, EventLog& events, EventKeys& keys, std::optional<LastTrade>& last_trade,
                TradeNumbers trade_numbers, EveryStretch&& every_stretch) {
    const std::uint64_t from = reader.lines().position();
    std::uint64_t next_check = from + kCheckBytes;
    while (const DecodedRow* row = reader.next()) {
        events.push_back(to_replay_event(*row, trade_numbers));
        if constexpr (kKeyColumns == KeyColumns::Read) keys.push_back(key_of(*row));
        if (row->is_trade) last_trade = last_trade_of(row->trade);
        const std::uint64_t position = reader.lines().position();
        if (position >= next_check) {
            every_stretch(position - from);
            next_check = position + kCheckBytes;
        }
    }
}

// How a part is read: its keys and the trades' numbers kept or not.
struct PartOptions {
    KeyColumns key_columns;
    TradeNumbers trade_numbers;
};

template <class EveryStretch>
void drain(HeaderMappedReader& reader, EventLog& events, EventKeys& keys, std::optional<LastTrade>& last_trade,
           PartOptions options, EveryStretch&& every_stretch) {
    if (options.key_columns == KeyColumns::Read) {
        drain_part<KeyColumns::Read>(reader, events, keys, last_trade, options.trade_numbers, every_stretch);
    } else {
        drain_part<KeyColumns::Skipped>(reader, events, keys, last_trade, options.trade_numbers, every_stretch);
    }
}

}  // namespace

ReplayStart replay_start_of(const BookState& state) {
    ReplayStart start;
    start.bids.assign(state.bids.rbegin(), state.bids.rend());
    start.asks.assign(state.asks.rbegin(), state.asks.rend());
    start.has_last_trade = state.last_trade.has_value();
    start.last_trade_buyer_is_maker = state.last_trade && state.last_trade->is_buyer_market_maker;
    return start;
}

// Split as load_events splits (see there): the first half reports its bad
// rows as it goes, the second stops at its first one, and this thread reads
// on from there once both halves are in. Only this thread talks to the
// control; the helper reports its bytes through an atomic and stops when
// the control or a failure of this thread says so.
KeyedEvents load_keyed_events(const std::string& csv_path, const ReplayStart& start, RowFailureSink& failures,
                              WorkControl* control, KeyColumns key_columns, TradeNumbers trade_numbers) {
    const PartOptions options{key_columns, trade_numbers};
    HeaderMappedReader whole(csv_path, HeaderMappedReader::Fields::Keys);
    whole.skip_byte_order_mark();
    whole.report_failures_to(&failures);
    KeyedEvents out;
    push_start(start, out.events);
    out.start_events = out.events.size();
    out.file_bytes = whole.lines().file_size();
    if (!whole.read_header()) return out;
    const std::uint64_t rows_start = whole.lines().position();
    const std::uint64_t file_end = out.file_bytes;
    const std::uint64_t split = split_point(whole.lines(), kMinSplitBytes);
    WorkPacer on_caller(control, WorkPacer::Thread::Caller, WorkPacer::kUnits, file_end);
    auto check = [&](std::uint64_t done) { on_caller.look(done); };
    // Rows that do not decode are reported on this thread alone (the
    // second half stops at its first), which looks at the control as it
    // passes them over.
    whole.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    if (split == LineReader::kToEnd) {
        drain(whole, out.events, out.keys, out.last_trade, options,
              [&](std::uint64_t done) { check(rows_start + done); });
        return out;
    }

    using OnFailure = HeaderMappedReader::OnFailure;
    HeaderMappedReader first(whole, rows_start, split, OnFailure::Report);
    first.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    HeaderMappedReader second(whole, split, LineReader::kToEnd, OnFailure::Stop);
    EventLog second_events;
    EventKeys second_keys;
    std::optional<LastTrade> second_last_trade;
    std::atomic<std::uint64_t> second_done{0};
    const bool both = read_two_parts(
        first, second,
        [&](HeaderMappedReader& part) {
            drain(part, out.events, out.keys, out.last_trade, options,
                  [&](std::uint64_t done) { check(rows_start + done + second_done.load(std::memory_order_relaxed)); });
        },
        [&](HeaderMappedReader& part, const std::stop_token& stop) {
            WorkPacer on_helper(control, stop);
            drain(part, second_events, second_keys, second_last_trade, options, [&](std::uint64_t done) {
                second_done.store(done, std::memory_order_relaxed);
                on_helper.look();
            });
        });
    if (!both) return out;
    out.events.append(std::move(second_events));
    if (second_last_trade) out.last_trade = second_last_trade;
    if (second.stopped_at() == LineReader::kToEnd) {
        out.later_keys = std::move(second_keys);
    } else {
        // A row of the second half failed: this thread reads on from it,
        // and the keys of the rows from there follow the second half's, all
        // in the one part.
        out.keys.append(std::move(second_keys));
        HeaderMappedReader rest(whole, second.stopped_at(), LineReader::kToEnd, OnFailure::Report);
        rest.pace_skipped_lines(control, WorkPacer::Thread::Caller);
        const std::uint64_t rest_from = second.stopped_at();
        drain(rest, out.events, out.keys, out.last_trade, options,
              [&](std::uint64_t done) { check(rest_from + done); });
    }
    return out;
}

}  // namespace tessaline
