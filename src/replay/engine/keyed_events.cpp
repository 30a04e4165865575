#include "replay/engine/keyed_events.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <stop_token>
#include <utility>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/two_halves.hpp"
#include "replay/engine/load_events.hpp"
#include "replay/engine/message_marks.hpp"

namespace tessaline {

namespace {

// How many bytes of rows go by between two looks at the control.
constexpr std::uint64_t kCheckBytes = std::uint64_t{256} << 10;

// What a part's drain writes into.
struct PartOut {
    EventLog& events;
    EventKeys& keys;
    std::optional<LastTrade>& last_trade;
    MessageMarks& marks;
};

// Drains a reader, calling `every_stretch(bytes_done_in_this_part)` each
// kCheckBytes of rows; `last_trade` ends as the part's last trade, if any.
// Rows of other instruments than `filter` keeps are passed over.
template <KeyColumns kKeyColumns, class EveryStretch>
void drain_part(HeaderMappedReader& reader, PartOut out, TradeNumbers trade_numbers, InstrumentFilter& filter,
                EveryStretch&& every_stretch) {
    const std::uint64_t from = reader.lines().position();
    std::uint64_t next_check = from + kCheckBytes;
    if constexpr (kKeyColumns == KeyColumns::WithMessages) out.keys.keep_messages();
    while (const DecodedRow* row = reader.next()) {
        if (filter.keeps(reader.origin().market, symbol_of(*row))) {
            out.events.push_back(to_replay_event(*row, trade_numbers));
            if constexpr (kKeyColumns == KeyColumns::Read) out.keys.push_back(key_of(*row));
            if constexpr (kKeyColumns == KeyColumns::WithMessages) {
                const EventKey key = key_of(*row);
                out.keys.push_back(key, out.marks.pass(*row, key));
            }
            if (row->is_trade) out.last_trade = last_trade_of(row->trade);
        }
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

// The instrument filter of each part of one read; what they saw is joined
// in file order once the parts are in.
struct PartFilters {
    explicit PartFilters(const InstrumentChoice& choice) : first(choice), second(choice), rest(choice) {}

    InstrumentsSeen seen(bool second_counts) const {
        InstrumentsSeen all = first.seen();
        if (second_counts) {
            all.join(second.seen());
            all.join(rest.seen());
        }
        return all;
    }

    InstrumentFilter first;
    InstrumentFilter second;
    InstrumentFilter rest;
};

template <class EveryStretch>
void drain(HeaderMappedReader& reader, PartOut out, PartOptions options, InstrumentFilter& filter,
           EveryStretch&& every_stretch) {
    switch (options.key_columns) {
        case KeyColumns::Read:
            drain_part<KeyColumns::Read>(reader, out, options.trade_numbers, filter, every_stretch);
            break;
        case KeyColumns::Skipped:
            drain_part<KeyColumns::Skipped>(reader, out, options.trade_numbers, filter, every_stretch);
            break;
        case KeyColumns::WithMessages:
            drain_part<KeyColumns::WithMessages>(reader, out, options.trade_numbers, filter, every_stretch);
            break;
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

namespace {

// Split as load_events splits (see there): the first half reports its bad
// rows as it goes, the second stops at its first one, and this thread reads
// on from there once both halves are in. Only this thread talks to the
// control; the helper reports its bytes through an atomic and stops when
// the control or a failure of this thread says so. `second_counts` tells
// whether the parts after the first counted (not in a file that shrank).
KeyedEvents read_keyed_events(const std::string& csv_path, const ReplayStart& start, RowFailureSink& failures,
                              WorkControl* control, PartOptions options, PartFilters& filters, bool& second_counts) {
    second_counts = false;
    // Where a depth message ends needs its FinalUpdateId, which only the full decode parses.
    HeaderMappedReader whole(csv_path, options.key_columns == KeyColumns::WithMessages
                                           ? HeaderMappedReader::Fields::All
                                           : HeaderMappedReader::Fields::Keys);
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
    MessageMarks marks;
    if (split == LineReader::kToEnd) {
        drain(whole, {out.events, out.keys, out.last_trade, marks}, options, filters.first,
              [&](std::uint64_t done) { check(rows_start + done); });
        out.clock_offset = marks.clock_offset;
        return out;
    }

    using OnFailure = HeaderMappedReader::OnFailure;
    HeaderMappedReader first(whole, rows_start, split, OnFailure::Report);
    first.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    HeaderMappedReader second(whole, split, LineReader::kToEnd, OnFailure::Stop);
    EventLog second_events;
    EventKeys second_keys;
    std::optional<LastTrade> second_last_trade;
    MessageMarks second_marks;
    std::atomic<std::uint64_t> second_done{0};
    const bool both = read_two_parts(
        first, second,
        [&](HeaderMappedReader& part) {
            drain(part, {out.events, out.keys, out.last_trade, marks}, options, filters.first,
                  [&](std::uint64_t done) { check(rows_start + done + second_done.load(std::memory_order_relaxed)); });
        },
        [&](HeaderMappedReader& part, const std::stop_token& stop) {
            WorkPacer on_helper(control, stop);
            drain(part, {second_events, second_keys, second_last_trade, second_marks}, options, filters.second,
                  [&](std::uint64_t done) {
                      second_done.store(done, std::memory_order_relaxed);
                      on_helper.look();
                  });
        });
    if (!both) return out;
    second_counts = true;
    marks.join(second_marks, second_keys);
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
        drain(rest, {out.events, out.keys, out.last_trade, marks}, options, filters.rest,
              [&](std::uint64_t done) { check(rest_from + done); });
    }
    out.clock_offset = marks.clock_offset;
    return out;
}

}  // namespace

// Each part keeps the rows its filter keeps; the file is judged once all
// are in. A choice of symbol alone may have kept rows without a symbol of
// another market: then the file is read again with the instrument in full.
KeyedEvents load_keyed_events(const std::string& csv_path, const ReplayStart& start, RowFailureSink& failures,
                              WorkControl* control, KeyColumns key_columns, TradeNumbers trade_numbers,
                              const InstrumentChoice& instrument) {
    const PartOptions options{key_columns, trade_numbers};
    PartFilters filters(instrument);
    bool second_counts = false;
    KeyedEvents out = read_keyed_events(csv_path, start, failures, control, options, filters, second_counts);
    const InstrumentsSeen seen = filters.seen(second_counts);
    if (seen.empty()) return out;
    const Instrument chosen = choose_instrument(csv_path, seen, instrument);
    if (needs_second_read(seen, chosen)) {
        QuietRowFailures reported_already;
        PartFilters exact(choice_of(chosen));
        out = read_keyed_events(csv_path, start, reported_already, control, options, exact, second_counts);
    }
    out.instrument = chosen;
    return out;
}

}  // namespace tessaline
