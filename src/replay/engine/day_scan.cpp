#include "replay/engine/day_scan.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/work_pacer.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/market_symbol_index.hpp"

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

}  // namespace

DayScan scan_day(const std::string& csv_path, RowFailureSink& failures, WorkControl* control,
                 const InstrumentChoice& choice) {
    HeaderMappedReader reader(csv_path, HeaderMappedReader::Fields::Keys);
    reader.skip_byte_order_mark();
    reader.report_failures_to(&failures);
    DayScan out;
    out.file_bytes = reader.lines().file_size();
    if (!reader.read_header()) return out;
    reader.pace_skipped_lines(control, WorkPacer::Thread::Caller);
    WorkPacer pacer(control, WorkPacer::Thread::Caller, WorkPacer::kUnits, out.file_bytes);
    std::uint64_t next_check = reader.lines().position() + kCheckBytes;
    InstrumentFilter filter(choice);  // notes what the rows name, for the judging
    PairTallies tallies;
    std::uint64_t row_number = 0;
    while (const DecodedRow* row = reader.next()) {
        const Market market = reader.origin().market;
        const std::string_view symbol = symbol_of(*row);
        filter.keeps(market, symbol);
        PairTally& tally = tallies.of(market, symbol);
        const EventKey key = key_of(*row);
        if (tally.rows++ == 0) {
            tally.first_row = row_number;
            tally.first_key = key;
        }
        ++row_number;
        if (key.kind != RowKind::SnapshotLevel) {
            const std::int64_t gap = key.event_time - key.timestamp_of_receive;
            tally.largest_gap = tally.largest_gap ? std::max(*tally.largest_gap, gap) : gap;
        }
        const std::uint64_t position = reader.lines().position();
        if (position >= next_check) {
            pacer.look(position);
            next_check = position + kCheckBytes;
        }
    }
    const InstrumentsSeen& seen = filter.seen();
    if (seen.empty()) return out;
    out.instrument = choose_instrument(csv_path, seen, choice);
    // The rows of the instrument chosen are those a filter of it in full keeps.
    InstrumentFilter chosen(choice_of(*out.instrument));
    std::optional<std::uint64_t> first_row;
    for (const PairTally& tally : tallies.all()) {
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
