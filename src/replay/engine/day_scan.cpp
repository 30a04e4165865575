#include "replay/engine/day_scan.hpp"

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/market_symbol_index.hpp"
#include "ingest/two_halves.hpp"
#include "replay/engine/load_events.hpp"

namespace tessaline {

namespace {

// How many bytes of rows go by between two looks at the control.
constexpr std::uint64_t kCheckBytes = std::uint64_t{256} << 10;

// What the rows of one (market, symbol) pair told; a row without a symbol
// counts for its market's pair with an empty symbol. The instrument chosen
// once the file is judged is a set of pairs, so its figures are these
// pairs' summed up.
struct PairTally {
    Market market = Market::SPOT;
    std::string symbol;
    std::size_t rows = 0;
    std::uint64_t first_row = 0;  // among all the file's decoded rows
    EventKey first_key;
    std::optional<std::int64_t> largest_gap;
};

class PairTallies {
public:
    PairTally& of(Market market, std::string_view symbol) {
        // Rows of one pair come in long runs: the pair of the row before costs one comparison.
        if (last_ != nullptr && last_->market == market && last_->symbol == symbol) return *last_;
        std::optional<std::uint32_t> number = index_.find(market, symbol);
        if (!number) {
            number = static_cast<std::uint32_t>(tallies_.size());
            index_.add(market, symbol, *number);
            tallies_.push_back({market, std::string(symbol), 0, 0, {}, std::nullopt});
        }
        last_ = &tallies_[*number];
        return *last_;
    }

    const std::vector<PairTally>& all() const noexcept { return tallies_; }

private:
    std::vector<PairTally> tallies_;
    MarketSymbolIndex index_;
    PairTally* last_ = nullptr;  // into tallies_, redone after any growth
};

// One part of the file read: its pairs, its rows and what its filter saw.
struct PartScan {
    explicit PartScan(const InstrumentChoice& choice) : filter(choice) {}

    PairTallies tallies;
    std::uint64_t rows = 0;
    InstrumentFilter filter;  // notes what the rows name, for the judging
};

// Reads a part's rows, calling `every_stretch(bytes_done_in_this_part)`
// each kCheckBytes of rows.
template <class EveryStretch>
void scan_part(HeaderMappedReader& reader, PartScan& part, EveryStretch&& every_stretch) {
    const std::uint64_t from = reader.lines().position();
    std::uint64_t next_check = from + kCheckBytes;
    while (const DecodedRow* row = reader.next()) {
        const Market market = reader.origin().market;
        const std::string_view symbol = symbol_of(*row);
        part.filter.keeps(market, symbol);
        PairTally& tally = part.tallies.of(market, symbol);
        const EventKey key = key_of(*row);
        if (tally.rows++ == 0) {
            tally.first_row = part.rows;
            tally.first_key = key;
        }
        ++part.rows;
        if (key.kind != RowKind::SnapshotLevel) {
            const std::int64_t gap = key.event_time - key.timestamp_of_receive;
            tally.largest_gap = tally.largest_gap ? std::max(*tally.largest_gap, gap) : gap;
        }
        const std::uint64_t position = reader.lines().position();
        if (position >= next_check) {
            every_stretch(position - from);
            next_check = position + kCheckBytes;
        }
    }
}

// Adds the part that follows `into` in the file.
void join(PartScan& into, const PartScan& later) {
    for (const PairTally& tally : later.tallies.all()) {
        PairTally& joined = into.tallies.of(tally.market, tally.symbol);
        if (joined.rows == 0) {
            joined.first_row = into.rows + tally.first_row;
            joined.first_key = tally.first_key;
        }
        joined.rows += tally.rows;
        if (tally.largest_gap) {
            joined.largest_gap =
                joined.largest_gap ? std::max(*joined.largest_gap, *tally.largest_gap) : tally.largest_gap;
        }
    }
    into.rows += later.rows;
}

// Reads the file as load_keyed_events does, in two halves at once past
// kMinSplitBytes of rows: the first half reports its bad rows as it goes,
// the second stops at its first one, and this thread reads on from there.
// Returns the file's rows in one part, and what the parts saw joined in
// `seen` (the first part's alone for a file that shrank while read).
PartScan scan_parts(HeaderMappedReader& whole, WorkControl* control, const InstrumentChoice& choice,
                    InstrumentsSeen& seen) {
    const std::uint64_t rows_start = whole.lines().position();
    const std::uint64_t split = split_point(whole.lines(), kMinSplitBytes);
    WorkPacer on_caller(control, WorkPacer::Thread::Caller, WorkPacer::kUnits, whole.lines().file_size());
    whole.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    PartScan first(choice);
    if (split == LineReader::kToEnd) {
        scan_part(whole, first, [&](std::uint64_t done) { on_caller.look(rows_start + done); });
        seen = first.filter.seen();
        return first;
    }
    using OnFailure = HeaderMappedReader::OnFailure;
    HeaderMappedReader first_half(whole, rows_start, split, OnFailure::Report);
    first_half.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    HeaderMappedReader second_half(whole, split, LineReader::kToEnd, OnFailure::Stop);
    PartScan second(choice);
    std::atomic<std::uint64_t> second_done{0};
    const bool both = read_two_parts(
        first_half, second_half,
        [&](HeaderMappedReader& part) {
            scan_part(part, first, [&](std::uint64_t done) {
                on_caller.look(rows_start + done + second_done.load(std::memory_order_relaxed));
            });
        },
        [&](HeaderMappedReader& part, const std::stop_token& stop) {
            WorkPacer on_helper(control, stop);
            scan_part(part, second, [&](std::uint64_t done) {
                second_done.store(done, std::memory_order_relaxed);
                on_helper.look();
            });
        });
    seen = first.filter.seen();
    if (!both) return first;
    seen.join(second.filter.seen());
    join(first, second);
    if (second_half.stopped_at() != LineReader::kToEnd) {
        // A row of the second half failed: this thread reads on from it.
        HeaderMappedReader rest(whole, second_half.stopped_at(), LineReader::kToEnd, OnFailure::Report);
        rest.pace_skipped_lines(control, WorkPacer::Thread::Caller);
        const std::uint64_t rest_from = second_half.stopped_at();
        PartScan after(choice);
        scan_part(rest, after, [&](std::uint64_t done) { on_caller.look(rest_from + done); });
        seen.join(after.filter.seen());
        join(first, after);
    }
    return first;
}

}  // namespace

DayScan scan_day(const std::string& csv_path, RowFailureSink& failures, WorkControl* control,
                 const InstrumentChoice& choice) {
    HeaderMappedReader reader(csv_path, HeaderMappedReader::Fields::Keys);
    reader.skip_byte_order_mark();
    reader.report_failures_to(&failures);
    DayScan out;
    out.file_bytes = reader.lines().file_size();
    if (!reader.read_header()) return out;
    InstrumentsSeen seen;
    const PartScan scanned = scan_parts(reader, control, choice, seen);
    if (seen.empty()) return out;
    out.instrument = choose_instrument(csv_path, seen, choice);
    // The rows of the instrument chosen are those a filter of it in full keeps.
    InstrumentFilter chosen(choice_of(*out.instrument));
    std::optional<std::uint64_t> first_row;
    for (const PairTally& tally : scanned.tallies.all()) {
        if (!chosen.keeps(tally.market, tally.symbol)) continue;
        out.events += tally.rows;
        if (!first_row || tally.first_row < *first_row) {
            first_row = tally.first_row;
            out.first_key = tally.first_key;
        }
        if (tally.largest_gap) {
            out.clock_offset = out.clock_offset ? std::max(*out.clock_offset, *tally.largest_gap) : tally.largest_gap;
        }
    }
    return out;
}

}  // namespace tessaline
