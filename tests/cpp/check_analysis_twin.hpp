/*
 * Each row goes through add, which finds the row's group and passes it on; the group then updates
 * its times, its open message, its book and its report. start_source must come before the first
 * row of a source, because symbol keys are looked up in the SymbolKeys it stores. Groups live on
 * across sources, so a symbol met again continues its book and its ids. A message's end shows only
 * in what follows it, so finish closes the last one of each group before the reports are moved
 * out.
 */
#pragma once
// The check's analysis as first written, kept as the plain twin of
// check/recording_analysis.cpp: one heap-allocated group per symbol holding
// its report, both book sides and its delays. The differential test feeds
// both the same rows and compares their reports.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book/price_ladder.hpp"
#include "check/check_row.hpp"
#include "check/recording_report.hpp"
#include "check/saturating.hpp"
#include "ingest/market_symbol_index.hpp"

namespace tessaline::twin {

class AnalysisTwin {
public:
    AnalysisTwin();
    ~AnalysisTwin();
    AnalysisTwin(const AnalysisTwin&) = delete;
    AnalysisTwin& operator=(const AnalysisTwin&) = delete;

    void start_source(const SymbolKeys& keys);
    void add(const CheckRow& row);
    std::vector<SymbolReport> finish();
    bool unnamed_rows(Market market) const noexcept { return unnamed_rows_[static_cast<std::size_t>(market)]; }

private:
    struct Group;
    Group& group_of(const CheckRow& row);
    Group& snapshot_group(Market market);
    std::size_t new_group(Market market, const std::string& symbol, bool named = true);

    // Held by pointer so that a group keeps its address when the vector grows; last_group_ relies
    // on that.
    std::vector<std::unique_ptr<Group>> groups_;
    MarketSymbolIndex group_index_;
    // Not owned: the keys must stay alive while rows of the source are added.
    const SymbolKeys* keys_ = nullptr;
    // Index into groups_ by symbol key of the current source, -1 while not looked up yet.
    std::vector<std::int64_t> group_of_key_;
    std::uint32_t last_key_ = 0;
    Group* last_group_ = nullptr;
    // These three arrays are indexed by the numeric value of Market, which must therefore stay
    // within 0 to 2. The first two hold indexes into groups_, or -1 for none.
    std::int64_t latest_group_of_market_[3] = {-1, -1, -1};
    std::int64_t unnamed_group_of_market_[3] = {-1, -1, -1};
    bool unnamed_rows_[3] = {false, false, false};
};

namespace detail {

// Only the examples are capped; the counters beside them go on counting.
template <class T>
void keep_example(std::vector<T>& examples, T example) {
    if (examples.size() < kKeptExamples) examples.push_back(std::move(example));
}

// A run of consecutive states that hold, and the longest such run.
struct StretchTracker {
    Stretch current;
    Stretch longest;

    // Length counts calls, not lines of the file. A later run replaces the longest only when
    // strictly longer, so the earliest of equal runs is reported.
    void step(bool holds, std::uint64_t line) noexcept {
        if (!holds) {
            current.length = 0;
            return;
        }
        if (current.length++ == 0) current.start_line = line;
        if (current.length > longest.length) longest = current;
    }
};

// The value at a nearest-rank quantile of `values` (reordered): the smallest
// value at or above which lie no more than (1 - fraction) of them.
inline std::int64_t nearest_rank(std::vector<std::int64_t>& values, std::size_t numerator, std::size_t denominator) {
    // `values` must not be empty, since the result is read through an iterator to an element. The
    // rank is count * numerator / denominator rounded up: 5 values at 1/2 give (5 + 1) / 2 = 3,
    // the third smallest; 200 values at 99/100 give 198.
    const std::size_t count = values.size();
    const std::size_t rank = std::max<std::size_t>(1, (count * numerator + denominator - 1) / denominator);
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace detail

// The running state of one symbol in one market. Its rows must arrive in recording order, since
// every check compares a row with what earlier rows left behind.
struct AnalysisTwin::Group {
    using StretchTracker = detail::StretchTracker;

    SymbolReport report;

    PriceLadderSide<true> asks;
    PriceLadderSide<false> bids;
    // Set once the side has held a level and never cleared, so a side that has not been filled yet
    // is not mistaken for one that ran empty.
    bool had_asks = false;
    bool had_bids = false;

    // The message the group's latest level row belongs to: a depth message,
    // or a run of snapshot levels. Its book state is judged once the next row
    // of the group shows whether the message went on.
    enum class Open : std::uint8_t { None, Snapshot, Update } open = Open::None;
    std::int64_t open_first_id = 0;
    std::int64_t open_final_id = 0;
    bool open_crossed = false;    // after the latest level row
    std::uint64_t open_line = 0;  // of the latest level row

    // The latest message that moved the update ids forward since the last
    // snapshot, if any.
    bool has_previous = false;
    std::int64_t previous_first_id = 0;
    std::int64_t previous_final_id = 0;

    bool has_receive = false;
    std::int64_t last_receive = 0;
    bool has_trade = false;
    // The highest id so far rather than the latest, so a repeated older trade does not make the
    // next new one look like a jump.
    std::int64_t highest_trade_id = 0;
    bool seen_snapshot = false;

    StretchTracker crossed;
    StretchTracker empty_side;
    std::vector<std::int64_t> delays;

    // Judges the book as the message left it, so it has to run before the next row is applied.
    // With no message open it does nothing, which keeps a run of trades from counting the same end
    // twice.
    void close_message() {
        if (open == Open::None) return;
        if (open_crossed) {
            ++report.book.crossed_at_message_end;
            detail::keep_example(report.book.crossed_at_message_end_lines, open_line);
        }
        const bool side_gone = (had_asks && asks.empty()) || (had_bids && bids.empty());
        if (side_gone) ++report.book.empty_side_message_ends;
        empty_side.step(side_gone, open_line);
        open = Open::None;
    }

    // Called when another row continues the message: the state after the row before was then an
    // intermediate one, and a crossing there is counted apart from those at message ends.
    void judge_open_as_inside() noexcept {
        if (open_crossed) ++report.book.crossed_inside_message;
    }

    void note_update_id(UpdateIdBreak kind, const CheckRow& row, std::int64_t expected, std::int64_t found,
                        std::optional<std::int64_t> missing) {
        detail::keep_example(report.update_ids.examples, UpdateIdFinding{kind, row.line, expected, found, missing});
    }

    // Runs once per message, on its first row, so a message of many levels gives one delay sample.
    // The ids are compared with the last message that moved them forward.
    void start_depth_message(const CheckRow& row) {
        ++report.rows.depth_messages;
        if (!seen_snapshot) ++report.snapshots.messages_before_first;
        delays.push_back(saturating_sub(row.timestamp_of_receive, row.event_time));
        if (row.first_update_id > row.final_update_id) {
            ++report.update_ids.inverted;
            note_update_id(UpdateIdBreak::Inverted, row, row.first_update_id, row.final_update_id, std::nullopt);
        }
        if (has_previous) {
            // Tested before the out-of-order case, which an identical final id would also satisfy.
            // Both cases return without touching the previous ids, so a stale message does not
            // lower the mark the next one is measured against.
            if (row.first_update_id == previous_first_id && row.final_update_id == previous_final_id) {
                ++report.update_ids.repeated;
                note_update_id(UpdateIdBreak::Repeated, row, previous_final_id, row.final_update_id, std::nullopt);
                return;
            }
            if (row.final_update_id <= previous_final_id) {
                ++report.update_ids.out_of_order;
                note_update_id(UpdateIdBreak::OutOfOrder, row, previous_final_id, row.final_update_id, std::nullopt);
                return;
            }
            // Spot: ids run on without a hole. Futures: each message names
            // the final id of the one before it, but ids themselves skip.
            const bool spot = report.market == Market::SPOT;
            // Spot example: after a message ending at 110, 111 is expected; one starting at 115 is
            // a gap with 4 ids missing, one starting at 108 an overlap. For futures the size of a
            // gap is unknown, so `missing` stays empty.
            const std::int64_t expected = spot ? saturating_add(previous_final_id, 1) : previous_final_id;
            const std::int64_t found = spot ? row.first_update_id : row.final_update_id_in_last_stream;
            if (found > expected) {
                ++report.update_ids.gaps;
                std::optional<std::int64_t> missing;
                if (spot) {
                    missing = saturating_sub(found, expected);
                    report.update_ids.ids_missing =
                        saturating_count(report.update_ids.ids_missing, static_cast<std::uint64_t>(*missing));
                }
                note_update_id(UpdateIdBreak::Gap, row, expected, found, missing);
            } else if (found < expected) {
                ++report.update_ids.overlaps;
                note_update_id(UpdateIdBreak::Overlap, row, expected, found, std::nullopt);
            }
        }
        has_previous = true;
        previous_first_id = row.first_update_id;
        previous_final_id = row.final_update_id;
    }

    // Compares with the row just before, not with the latest time seen. Receive times 100, 90, 95
    // give one step back of 10, then a forward step of 5. The first row of a group only sets the
    // starting point.
    void note_time(const CheckRow& row) {
        if (has_receive) {
            const std::int64_t receive = row.timestamp_of_receive;
            if (receive < last_receive) {
                const std::int64_t step = saturating_sub(last_receive, receive);
                ++report.time.steps_back;
                report.time.largest_step_back = std::max(report.time.largest_step_back, step);
                detail::keep_example(report.time.step_back_examples, LineValue{row.line, step});
            } else if (saturating_sub(receive, last_receive) > report.time.longest_silence) {
                report.time.longest_silence = saturating_sub(receive, last_receive);
                report.time.longest_silence_line = row.line;
            }
        }
        has_receive = true;
        last_receive = row.timestamp_of_receive;
    }

    void add_level(const CheckRow& row, Open kind) {
        bool continues = false;
        if (kind == Open::Snapshot) {
            ++report.rows.snapshot_levels;
            continues = open == Open::Snapshot;
            // Snapshot rows carry no ids to tell two snapshots apart here, so any update or trade
            // of the group in between makes the next snapshot row start a new one.
            if (!continues) {
                ++report.snapshots.count;
                detail::keep_example(report.snapshots.lines, row.line);
                seen_snapshot = true;
                has_previous = false;  // a new snapshot restarts the update ids
            }
        } else {
            ++report.rows.depth_update_rows;
            continues =
                open == Open::Update && row.first_update_id == open_first_id && row.final_update_id == open_final_id;
        }
        // Must precede the change to the book below: both branches judge the state that the
        // previous row left.
        if (continues) {
            judge_open_as_inside();
        } else {
            close_message();
            if (kind == Open::Update) start_depth_message(row);
        }
        if (row.is_ask) {
            asks.apply(row.price, row.quantity);
            had_asks = had_asks || !asks.empty();
        } else {
            bids.apply(row.price, row.quantity);
            had_bids = had_bids || !bids.empty();
        }
        open = kind;
        open_first_id = row.first_update_id;
        open_final_id = row.final_update_id;
        open_line = row.line;
        // Equal best prices count as crossed. The emptiness tests come first because price(0)
        // needs a level to read. This is judged after every row, so the crossed stretch is
        // measured in level rows, while the empty-side stretch is measured in message ends.
        open_crossed = !asks.empty() && !bids.empty() && bids.price(0) >= asks.price(0);
        crossed.step(open_crossed, row.line);
    }

    void add_trade(const CheckRow& row) {
        // A trade ends the open message, even if rows with the same update ids follow it.
        close_message();
        ++report.rows.trades;
        delays.push_back(saturating_sub(row.timestamp_of_receive, row.event_time));
        const std::int64_t id = row.first_update_id;
        if (has_trade) {
            // A repeat still counts as a trade and has given a delay sample, but leaves the
            // highest id alone.
            if (id <= highest_trade_id) {
                ++report.trades.repeats;
                detail::keep_example(report.trades.repeat_examples, LineValue{row.line, id});
                return;
            }
            if (saturating_sub(id, highest_trade_id) > 1) {
                // The ids strictly between the two: from 100 to 105, 4 are missing.
                const std::int64_t missing = saturating_sub(id, highest_trade_id) - 1;
                ++report.trades.jumps;
                report.trades.ids_missing =
                    saturating_count(report.trades.ids_missing, static_cast<std::uint64_t>(missing));
                detail::keep_example(report.trades.jump_examples, LineValue{row.line, missing});
            }
        }
        has_trade = true;
        highest_trade_id = id;
    }

    void add(const CheckRow& row) {
        note_time(row);
        switch (row.kind) {
            case CheckRowKind::SnapshotLevel: add_level(row, Open::Snapshot); break;
            case CheckRowKind::DepthUpdate: add_level(row, Open::Update); break;
            case CheckRowKind::Trade: add_trade(row); break;
        }
    }

    SymbolReport finish() {
        close_message();
        report.book.longest_crossed = crossed.longest;
        report.book.longest_empty_side = empty_side.longest;
        report.time.delay_samples = delays.size();
        if (!delays.empty()) {
            // low and high are iterators into `delays`, so they are read before nearest_rank
            // reorders the values.
            const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
            report.time.delay_min = *low;
            report.time.delay_max = *high;
            report.time.delay_median = detail::nearest_rank(delays, 1, 2);
            report.time.delay_p99 = detail::nearest_rank(delays, 99, 100);
        }
        // report is a member, so it would be copied without the move; the group's report is spent
        // afterwards.
        return std::move(report);
    }
};

inline AnalysisTwin::AnalysisTwin() = default;
// Defined here, where Group is complete, because destroying the unique_ptrs needs the full type.
inline AnalysisTwin::~AnalysisTwin() = default;

inline void AnalysisTwin::start_source(const SymbolKeys& keys) {
    keys_ = &keys;
    // The cached indexes belong to the keys of the previous source. Clearing last_group_ also
    // disables the shortcut in group_of, where an equal key number could now mean another symbol.
    group_of_key_.clear();
    last_group_ = nullptr;
}

inline std::size_t AnalysisTwin::new_group(Market market, const std::string& symbol, bool named) {
    auto group = std::make_unique<Group>();
    group->report.market = market;
    group->report.symbol = symbol;
    groups_.push_back(std::move(group));
    // A snapshot's group whose symbol is not known yet is indexed once it is.
    if (named) group_index_.add(market, symbol, static_cast<std::uint32_t>(groups_.size() - 1));
    return groups_.size() - 1;
}

// Places a snapshot row without a symbol: it goes to the market's most recently used named group,
// or, before there is one, to a single unnamed group that the market's first symbol takes over.
inline AnalysisTwin::Group& AnalysisTwin::snapshot_group(Market market) {
    const auto m = static_cast<std::size_t>(market);
    unnamed_rows_[m] = true;
    if (latest_group_of_market_[m] >= 0) return *groups_[static_cast<std::size_t>(latest_group_of_market_[m])];
    if (unnamed_group_of_market_[m] < 0)
        unnamed_group_of_market_[m] = static_cast<std::int64_t>(new_group(market, "", false));
    return *groups_[static_cast<std::size_t>(unnamed_group_of_market_[m])];
}

inline AnalysisTwin::Group& AnalysisTwin::group_of(const CheckRow& row) {
    if (row.symbol_key == last_key_ && last_group_ != nullptr) return *last_group_;
    const Market market = row.market;
    const auto m = static_cast<std::size_t>(market);
    const std::string& symbol = keys_->symbol(row.symbol_key);
    if (row.kind == CheckRowKind::SnapshotLevel && symbol.empty()) return snapshot_group(market);
    // Grows to the current number of keys, and does so before the reference below is taken, since
    // a resize could leave that dangling.
    if (row.symbol_key >= group_of_key_.size()) group_of_key_.resize(keys_->size(), -1);
    std::int64_t& cached = group_of_key_[row.symbol_key];
    // First row of this key in the source: look for a group from an earlier source, then adopt the
    // waiting unnamed group, and only then create one. Adopting keeps the snapshot's levels as the
    // start of this symbol's book.
    if (cached < 0) {
        if (const auto known = group_index_.find(market, symbol)) cached = *known;
        if (cached < 0 && unnamed_group_of_market_[m] >= 0) {
            // The snapshot that came before any symbol was this symbol's.
            cached = unnamed_group_of_market_[m];
            groups_[static_cast<std::size_t>(cached)]->report.symbol = symbol;
            group_index_.add(market, symbol, static_cast<std::uint32_t>(cached));
        }
        if (cached < 0) cached = static_cast<std::int64_t>(new_group(market, symbol));
        unnamed_group_of_market_[m] = -1;
    }
    latest_group_of_market_[m] = cached;
    last_key_ = row.symbol_key;
    last_group_ = groups_[static_cast<std::size_t>(cached)].get();
    return *last_group_;
}

inline void AnalysisTwin::add(const CheckRow& row) { group_of(row).add(row); }

inline std::vector<SymbolReport> AnalysisTwin::finish() {
    std::vector<SymbolReport> reports;
    reports.reserve(groups_.size());
    // Reports come out in the order their groups were created.
    for (auto& group : groups_) reports.push_back(group->finish());
    groups_.clear();
    // The index holds positions in groups_, which mean nothing once that is cleared.
    group_index_ = MarketSymbolIndex();
    return reports;
}

}  // namespace tessaline::twin
