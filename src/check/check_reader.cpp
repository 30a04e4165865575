/*
 * Turns the lines of a file into CheckRows, one per call of next(). The header row, looked for on
 * demand, becomes a plan; each later line is picked into cells by that plan, decoded into a
 * scratch row and copied to the caller's row, its symbol replaced by a number. A line that fails
 * on the way is counted and passed over, so the caller's loop sees decoded rows only.
 */
#include "check/check_reader.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "ingest/csv_line.hpp"
#include "ingest/header_mapped_loader.hpp"

namespace tessaline {

namespace {

void fill_row(const DecodedRow& decoded, RowOrigin origin, CheckRow& row) {
    row.market = origin.market;
    if (decoded.is_trade) {
        const TradeRow& trade = decoded.trade;
        row.kind = CheckRowKind::Trade;
        row.timestamp_of_receive = trade.timestamp_of_receive;
        row.event_time = trade.event_time;
        row.first_update_id = trade.trade_id;
        // The caller may pass the same row each time, so what a trade lacks is cleared, or an
        // earlier depth row's values would remain.
        row.final_update_id = 0;
        row.final_update_id_in_last_stream = 0;
        row.price = trade.price;
        row.quantity = trade.quantity;
        row.is_ask = false;
        return;
    }
    const DepthRow& depth = decoded.depth;
    row.kind = is_snapshot(origin.stream_type) ? CheckRowKind::SnapshotLevel : CheckRowKind::DepthUpdate;
    row.timestamp_of_receive = depth.timestamp_of_receive;
    row.event_time = depth.event_time;
    row.first_update_id = depth.first_update_id;
    row.final_update_id = depth.final_update_id;
    row.final_update_id_in_last_stream = depth.final_update_id_in_last_stream;
    row.price = depth.price;
    row.quantity = depth.quantity;
    row.is_ask = depth.is_ask;
}

}  // namespace

// A byte order mark left in place would become part of the first line's text.
CheckReader::CheckReader(const std::string& path) : lines_(path) { lines_.skip_byte_order_mark(); }

// The plan is shared, but symbol keys start again at 0, so a key means something only with the
// reader that gave it. With lines_before 100, the first line read is 101.
CheckReader::CheckReader(const CheckReader& whole, std::uint64_t from, std::uint64_t to, std::uint64_t lines_before)
    : lines_(whole.lines_, from, to), plan_(whole.plan_), line_(lines_before) {}

bool CheckReader::read_header() {
    std::string_view line;
    // The plan is tested before a line is taken, so the first row after the header stays unread
    // for next().
    while (!plan_ && lines_.next(line)) {
        ++line_;
        // A line ending in lone carriage returns runs on over the lines after it.
        lone_carriage_returns_ = lone_carriage_returns_ || line.find('\r') != std::string_view::npos;
        if (!is_comment_or_empty(line)) plan_ = std::make_shared<const Plan>(line);
    }
    return plan_ != nullptr;
}

bool CheckReader::next(CheckRow& row) {
    if (!plan_ && !read_header()) return false;
    std::string_view line;
    while (lines_.next(line)) {
        ++line_;
        if (is_comment_or_empty(line)) {
            if (pacer_) pacer_->step();
            continue;
        }
        try {
            if (lines_.line_too_long()) throw std::length_error(long_line_message(lines_.path()));
            plan_->columns.pick(line, cells_);
            const RowOrigin origin = decode_header_mapped_cells(plan_->columns, cells_, decoded_);
            fill_row(decoded_, origin, row);
            const std::string_view symbol = decoded_.is_trade ? decoded_.trade.symbol : decoded_.depth.symbol;
            // Reached only once the row has decoded, so a symbol met in undecodable rows alone
            // gets no key.
            row.symbol_key = symbols_.key_of(origin.market, symbol);
            row.line = line_;
            return true;
        } catch (const std::exception& failure) {
            keep_bad_row(line, failure.what());
        }
        // Outside the try block, so that WorkInterrupted reaches the caller instead of being
        // counted as a bad row.
        if (pacer_) pacer_->step();
    }
    return false;
}

void CheckReader::keep_bad_row(std::string_view text, const char* message) {
    ++bad_rows_;
    // The count has already gone up, so it covers the rows that are not kept too.
    if (bad_row_examples_.size() >= kKeptExamples) return;
    BadRow example;
    example.line = line_;
    example.text = std::string(text.substr(0, std::min(text.size(), kBadRowTextBytes)));
    // In plain words: the check is read by people, not matched to a format.
    example.message = explain_row_failure(plan_->columns, cells_, message);
    bad_row_examples_.push_back(std::move(example));
}

}  // namespace tessaline
