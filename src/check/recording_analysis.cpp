/*
 * Turns decoded rows into one report per market and symbol. Each row is first assigned a group,
 * the index shared by reports_ and tracking_, and a short-lived Symbol then updates that group's
 * counters, book and message state. Messages have no end marker, so one is judged only when a
 * later row of its group, or finish(), closes it. Delays are gathered across groups and split up
 * at the end. start_source() must come before the first add(), and finish() comes last.
 */
#include "check/recording_analysis.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "check/saturating.hpp"

namespace tessaline {

namespace {

template <class T>
void keep_example(std::vector<T>& examples, T example) {
    if (examples.size() < kKeptExamples) examples.push_back(std::move(example));
}

// The run of consecutive states that hold now; the longest one is kept in
// the report as it grows.
struct RunTracker {
    std::uint64_t length = 0;
    std::uint64_t start_line = 0;

    void step(bool holds, std::uint64_t line, Stretch& longest) noexcept {
        if (!holds) {
            length = 0;
            return;
        }
        if (length++ == 0) start_line = line;
        if (length > longest.length) longest = Stretch{length, start_line};
    }
};

// The value at a nearest-rank quantile of `values` (reordered): the smallest
// value at or above which lie no more than (1 - fraction) of them.
std::int64_t nearest_rank(std::span<std::int64_t> values, std::size_t numerator, std::size_t denominator) {
    const std::size_t count = values.size();
    // Rounds up: 5 values at 1/2 give (5 + 1) / 2 = 3, the third smallest, and 200 values at
    // 99/100 give 19899 / 100 = 198. `values` must not be empty, as there would be no element to
    // read.
    const std::size_t rank = std::max<std::size_t>(1, (count * numerator + denominator - 1) / denominator);
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace

// What a group carries from row to row besides its report's counters.
struct RecordingAnalysis::Tracking {
    // The message the group's latest level row belongs to: a depth message,
    // or a run of snapshot levels. Its book state is judged once the next row
    // of the group shows whether the message went on.
    std::int64_t open_first_id = 0;
    std::int64_t open_final_id = 0;
    std::uint64_t open_line = 0;  // of the latest level row

    // The latest message that moved the update ids forward since the last
    // snapshot, if any (has_previous).
    std::int64_t previous_first_id = 0;
    std::int64_t previous_final_id = 0;

    std::int64_t last_receive = 0;
    std::int64_t highest_trade_id = 0;

    RunTracker crossed;
    RunTracker empty_side;

    CheckBookSide<true> asks;
    CheckBookSide<false> bids;
    enum class Open : std::uint8_t { None, Snapshot, Update } open = Open::None;
    bool open_crossed = false;  // after the latest level row
    // Stays true once the side has held a level, so that a side never filled does not count as
    // emptied.
    bool had_asks = false;
    bool had_bids = false;
    bool has_previous = false;
    bool has_receive = false;
    bool has_trade = false;
    bool seen_snapshot = false;
};

// The checks of one group, over its report and tracking state.
class RecordingAnalysis::Symbol {
public:
    using Open = Tracking::Open;

    // Takes references into reports_ and tracking_, which a new group may reallocate. So
    // group_of() has to run before the construction, and a Symbol must not outlive the next
    // new_group().
    Symbol(RecordingAnalysis& analysis, std::uint32_t group)
        : analysis_(analysis), group_(group), report_(analysis.reports_[group]), state_(analysis.tracking_[group]) {}

    void add(const CheckRow& row) {
        note_time(row);
        switch (row.kind) {
            case CheckRowKind::SnapshotLevel: add_level(row, Open::Snapshot); break;
            case CheckRowKind::DepthUpdate: add_level(row, Open::Update); break;
            case CheckRowKind::Trade: add_trade(row); break;
        }
    }

    // Judges the book as the message left it, so it must run before the next message's first level
    // is applied. With no message open it does nothing, so trades and finish() can call it
    // unconditionally.
    void close_message() {
        if (state_.open == Open::None) return;
        if (state_.open_crossed) {
            ++report_.book.crossed_at_message_end;
            keep_example(report_.book.crossed_at_message_end_lines, state_.open_line);
        }
        const bool side_gone = (state_.had_asks && asks_empty()) || (state_.had_bids && bids_empty());
        if (side_gone) ++report_.book.empty_side_message_ends;
        state_.empty_side.step(side_gone, state_.open_line, report_.book.longest_empty_side);
        state_.open = Open::None;
    }

private:
    bool asks_empty() const noexcept { return state_.asks.empty(analysis_.ask_ladders_); }
    bool bids_empty() const noexcept { return state_.bids.empty(analysis_.bid_ladders_); }

    void note_update_id(UpdateIdBreak kind, const CheckRow& row, std::int64_t expected, std::int64_t found,
                        std::optional<std::int64_t> missing) {
        keep_example(report_.update_ids.examples, UpdateIdFinding{kind, row.line, expected, found, missing});
    }

    // Runs on the first row of a depth message. The early returns leave the previous ids in place,
    // so a stale message does not make the next good one look like a gap; add_level() still
    // applies the stale message's levels to the book.
    void start_depth_message(const CheckRow& row) {
        UpdateIds& ids = report_.update_ids;
        ++report_.rows.depth_messages;
        if (!state_.seen_snapshot) ++report_.snapshots.messages_before_first;
        analysis_.note_delay(group_, row);
        if (row.first_update_id > row.final_update_id) {
            ++ids.inverted;
            note_update_id(UpdateIdBreak::Inverted, row, row.first_update_id, row.final_update_id, std::nullopt);
        }
        if (state_.has_previous) {
            // Tested before the out-of-order case, which a repeat would match as well because its
            // final id equals the previous one.
            if (row.first_update_id == state_.previous_first_id && row.final_update_id == state_.previous_final_id) {
                ++ids.repeated;
                note_update_id(UpdateIdBreak::Repeated, row, state_.previous_final_id, row.final_update_id,
                               std::nullopt);
                return;
            }
            if (row.final_update_id <= state_.previous_final_id) {
                ++ids.out_of_order;
                note_update_id(UpdateIdBreak::OutOfOrder, row, state_.previous_final_id, row.final_update_id,
                               std::nullopt);
                return;
            }
            // Spot: ids run on without a hole. Futures: each message names
            // the final id of the one before it, but ids themselves skip.
            const bool spot = report_.market == Market::SPOT;
            // Spot, after final id 100: a first id of 101 fits, 105 is a gap of 105 - 101 = 4
            // missing ids, and 99 is an overlap. In other markets the predecessor id named by the
            // row must itself be 100, and a gap carries no count.
            const std::int64_t expected = spot ? saturating_add(state_.previous_final_id, 1) : state_.previous_final_id;
            const std::int64_t found = spot ? row.first_update_id : row.final_update_id_in_last_stream;
            if (found > expected) {
                ++ids.gaps;
                std::optional<std::int64_t> missing;
                if (spot) {
                    missing = saturating_sub(found, expected);
                    ids.ids_missing = saturating_count(ids.ids_missing, static_cast<std::uint64_t>(*missing));
                }
                note_update_id(UpdateIdBreak::Gap, row, expected, found, missing);
            } else if (found < expected) {
                ++ids.overlaps;
                note_update_id(UpdateIdBreak::Overlap, row, expected, found, std::nullopt);
            }
        }
        state_.has_previous = true;
        state_.previous_first_id = row.first_update_id;
        state_.previous_final_id = row.final_update_id;
    }

    // Each row is compared with the one just before it, not with the highest time so far: receive
    // times 100, 90, 95 give one step back of 10, then a silence of 5.
    void note_time(const CheckRow& row) {
        TimeChecks& time = report_.time;
        if (state_.has_receive) {
            const std::int64_t receive = row.timestamp_of_receive;
            if (receive < state_.last_receive) {
                const std::int64_t step = saturating_sub(state_.last_receive, receive);
                ++time.steps_back;
                time.largest_step_back = std::max(time.largest_step_back, step);
                keep_example(time.step_back_examples, LineValue{row.line, step});
            } else if (saturating_sub(receive, state_.last_receive) > time.longest_silence) {
                time.longest_silence = saturating_sub(receive, state_.last_receive);
                time.longest_silence_line = row.line;
            }
        }
        state_.has_receive = true;
        state_.last_receive = row.timestamp_of_receive;
    }

    // Decides whether the row continues the open message, settles the old message if not, then
    // applies the level and records the new state. Snapshot levels continue whatever their ids;
    // update rows must carry the same id pair.
    void add_level(const CheckRow& row, Open kind) {
        bool continues = false;
        if (kind == Open::Snapshot) {
            ++report_.rows.snapshot_levels;
            continues = state_.open == Open::Snapshot;
            if (!continues) {
                ++report_.snapshots.count;
                keep_example(report_.snapshots.lines, row.line);
                state_.seen_snapshot = true;
                state_.has_previous = false;  // a new snapshot restarts the update ids
            }
        } else {
            ++report_.rows.depth_update_rows;
            continues = state_.open == Open::Update && row.first_update_id == state_.open_first_id &&
                        row.final_update_id == state_.open_final_id;
        }
        if (continues) {
            // The state after the previous row turns out to be mid-message. If three levels leave
            // the book crossed after the first and second, this counts 2; the state after the
            // third is left to close_message().
            if (state_.open_crossed) ++report_.book.crossed_inside_message;
        } else {
            close_message();
            if (kind == Open::Update) start_depth_message(row);
        }
        if (row.is_ask) {
            state_.asks.apply(row.price, row.quantity, analysis_.ask_ladders_);
            state_.had_asks = state_.had_asks || !asks_empty();
        } else {
            state_.bids.apply(row.price, row.quantity, analysis_.bid_ladders_);
            state_.had_bids = state_.had_bids || !bids_empty();
        }
        state_.open = kind;
        state_.open_first_id = row.first_update_id;
        state_.open_final_id = row.final_update_id;
        state_.open_line = row.line;
        // Equal best prices count as crossed. Emptiness is tested first, so best_price() is asked
        // only of sides that hold a level.
        state_.open_crossed =
            !asks_empty() && !bids_empty() &&
            state_.bids.best_price(analysis_.bid_ladders_) >= state_.asks.best_price(analysis_.ask_ladders_);
        state_.crossed.step(state_.open_crossed, row.line, report_.book.longest_crossed);
    }

    void add_trade(const CheckRow& row) {
        // A trade ends the open message, so a level row after it starts a new one, even with the
        // same ids.
        close_message();
        TradeChecks& trades = report_.trades;
        ++report_.rows.trades;
        analysis_.note_delay(group_, row);
        const std::int64_t id = row.first_update_id;
        if (state_.has_trade) {
            if (id <= state_.highest_trade_id) {
                ++trades.repeats;
                keep_example(trades.repeat_examples, LineValue{row.line, id});
                // The highest id stays as it was, so a stretch of old ids counts as repeats
                // without causing a jump afterwards.
                return;
            }
            if (saturating_sub(id, state_.highest_trade_id) > 1) {
                const std::int64_t missing = saturating_sub(id, state_.highest_trade_id) - 1;
                ++trades.jumps;
                trades.ids_missing = saturating_count(trades.ids_missing, static_cast<std::uint64_t>(missing));
                keep_example(trades.jump_examples, LineValue{row.line, missing});
            }
        }
        state_.has_trade = true;
        state_.highest_trade_id = id;
    }

    RecordingAnalysis& analysis_;
    std::uint32_t group_;
    SymbolReport& report_;
    Tracking& state_;
};

// Defined here because the header only declares Tracking, and a vector of it needs the complete
// type to be built and destroyed.
RecordingAnalysis::RecordingAnalysis() = default;
RecordingAnalysis::~RecordingAnalysis() = default;

// `keys` is kept by pointer and must live as long as its rows are being added. Whatever is cached
// by key is dropped, since another source may number its symbols differently; the groups, their
// index and each market's latest group carry over, so a later part continues the same symbols.
void RecordingAnalysis::start_source(const SymbolKeys& keys) {
    keys_ = &keys;
    group_of_key_.clear();
    last_group_ = -1;
}

std::uint32_t RecordingAnalysis::new_group(Market market, const std::string& symbol, bool named) {
    const auto group = static_cast<std::uint32_t>(reports_.size());
    SymbolReport& report = reports_.emplace_back();
    report.market = market;
    report.symbol = symbol;
    tracking_.emplace_back();
    // A snapshot's group whose symbol is not known yet is indexed once it is.
    if (named) group_index_.add(market, symbol, group);
    return group;
}

// Prefers the market's latest named group. Until there is one, its nameless snapshot rows share a
// provisional group, which group_of() names when the first symbol comes.
std::uint32_t RecordingAnalysis::snapshot_group(Market market) {
    const auto m = static_cast<std::size_t>(market);
    unnamed_rows_[m] = true;
    if (latest_group_of_market_[m] >= 0) return static_cast<std::uint32_t>(latest_group_of_market_[m]);
    if (unnamed_group_of_market_[m] < 0) unnamed_group_of_market_[m] = new_group(market, "", false);
    return static_cast<std::uint32_t>(unnamed_group_of_market_[m]);
}

std::uint32_t RecordingAnalysis::group_of(const CheckRow& row) {
    // A hit needs no update of latest_group_of_market_: a row naming another symbol would have
    // replaced last_key_, so this group is still its market's latest.
    if (row.symbol_key == last_key_ && last_group_ >= 0) return static_cast<std::uint32_t>(last_group_);
    const Market market = row.market;
    const auto m = static_cast<std::size_t>(market);
    const std::string& symbol = keys_->symbol(row.symbol_key);
    if (row.kind == CheckRowKind::SnapshotLevel && symbol.empty()) return snapshot_group(market);
    if (row.symbol_key >= group_of_key_.size()) group_of_key_.resize(keys_->size(), -1);
    std::int64_t& cached = group_of_key_[row.symbol_key];
    if (cached < 0) {
        if (const auto known = group_index_.find(market, symbol)) cached = *known;
        if (cached < 0 && unnamed_group_of_market_[m] >= 0) {
            // The snapshot that came before any symbol was this symbol's.
            cached = unnamed_group_of_market_[m];
            reports_[static_cast<std::size_t>(cached)].symbol = symbol;
            group_index_.add(market, symbol, static_cast<std::uint32_t>(cached));
        }
        if (cached < 0) cached = new_group(market, symbol);
        unnamed_group_of_market_[m] = -1;
    }
    latest_group_of_market_[m] = cached;
    last_key_ = row.symbol_key;
    last_group_ = cached;
    return static_cast<std::uint32_t>(cached);
}

void RecordingAnalysis::add(const CheckRow& row) { Symbol(*this, group_of(row)).add(row); }

// delay_groups_ stays empty until a second group exists, then keeps pace with delays_. With five
// samples stored for group 0 and a sixth arriving for group 1, it becomes five zeros and a 1.
void RecordingAnalysis::note_delay(std::uint32_t group, const CheckRow& row) {
    delays_.push_back(saturating_sub(row.timestamp_of_receive, row.event_time));
    if (reports_.size() > 1) {
        // The samples before the second group came are all the first's.
        delay_groups_.resize(delays_.size() - 1, 0);
        delay_groups_.push_back(group);
    }
}

void RecordingAnalysis::finish_delays() {
    // The samples in group order (a counting sort, stable): group g's are
    // [ends[g - 1], ends[g]).
    std::vector<std::int64_t> sorted;
    // With no owners recorded, every group ends at the same place: group 0 gets all the samples
    // and later groups get empty ranges.
    std::vector<std::size_t> ends(reports_.size(), delays_.size());
    if (delay_groups_.empty()) {  // all the first group's
        sorted = std::move(delays_);
    } else {
        std::vector<std::size_t> next(reports_.size() + 1, 0);
        // For owners 0, 1, 0 the counts are {0, 2, 1} and their running sums {0, 2, 3}, where each
        // group starts. Placing a sample moves its group's start on, which leaves {2, 3, 3}; the
        // first two entries are then the group ends.
        for (const std::uint32_t group : delay_groups_) ++next[group + 1];
        for (std::size_t g = 1; g < next.size(); ++g) next[g] += next[g - 1];
        sorted.resize(delays_.size());
        for (std::size_t i = 0; i < delays_.size(); ++i) sorted[next[delay_groups_[i]]++] = delays_[i];
        ends.assign(next.begin(), next.end() - 1);
    }
    delays_ = {};
    delay_groups_ = {};
    for (std::size_t g = 0; g < reports_.size(); ++g) {
        const std::size_t begin = g == 0 ? 0 : ends[g - 1];
        const std::span<std::int64_t> delays(sorted.data() + begin, ends[g] - begin);
        TimeChecks& time = reports_[g].time;
        time.delay_samples = delays.size();
        if (delays.empty()) continue;
        // The extremes must be copied out before nearest_rank() reorders the range under these
        // iterators.
        const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
        time.delay_min = *low;
        time.delay_max = *high;
        time.delay_median = nearest_rank(delays, 1, 2);
        time.delay_p99 = nearest_rank(delays, 99, 100);
    }
}

std::vector<SymbolReport> RecordingAnalysis::finish() {
    // A group's last message may have no later row to end it, so it is closed here, before the
    // reports that take its findings are moved out.
    for (std::uint32_t g = 0; g < reports_.size(); ++g) Symbol(*this, g).close_message();
    finish_delays();
    tracking_ = {};
    ask_ladders_ = {};
    bid_ladders_ = {};
    group_index_ = MarketSymbolIndex();
    return std::move(reports_);
}

}  // namespace tessaline
