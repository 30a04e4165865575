/*
 * Turns the lines of a positional CSV file into rows by fixed cell index, the layout chosen by the
 * stream type and market found in the file's name. PositionalReader::next pulls a line, passes
 * over comments and the header, and hands the rest to decode_positional_row, which splits it,
 * resets the reused row and calls one of three decoders. A failure there gains a prefix and
 * returns to next, which reports the line and reads on. Text fields stay views of the line, so a
 * caller must copy them before asking for the next row.
 */
#include "ingest/positional_loader.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "ingest/conversions.hpp"
#include "ingest/csv_line.hpp"
#include "ingest/row_report.hpp"
#include "ingest/stream_damage.hpp"

namespace tessaline {

namespace {

using Tokens = std::vector<std::string_view>;

// The most tokens any layout reads (a coin-margined depth update): a row's
// later cells are never looked at, so they are not kept either.
constexpr std::size_t kMostTokens = 13;

// Every layout checks its token count before it reads a token, so a short
// row fails here instead of reading cells it does not have.
// `what` stays a C string until a row falls short: measuring it is for the
// message only.
void require_tokens(const Tokens& tokens, std::size_t required, const char* what, std::string_view line) {
    // Only a lower bound is checked, so extra cells pass. A spot depth row of 9 cells throws "Not
    // enough tokens to decode: OrderBookEntry (SPOT): " followed by the line.
    if (tokens.size() >= required) return;
    std::string message = "Not enough tokens to decode: ";
    message.append(what).append(": ").append(line);
    throw std::runtime_error(message);
}

void decode_depth_update(Market market, std::string_view line, const Tokens& t, DepthRow& row) {
    const std::size_t required = market == Market::SPOT ? 10 : market == Market::USD_M_FUTURES ? 12 : 13;
    require_tokens(t, required, market == Market::SPOT ? "OrderBookEntry (SPOT)" : "OrderBookEntry (FUTURES)", line);
    row.timestamp_of_receive = parse_integer(t[0]);
    row.stream = t[1];
    row.event_type = t[2];
    row.event_time = parse_integer(t[3]);
    if (market == Market::SPOT) {
        row.symbol = t[4];
        row.first_update_id = parse_integer(t[5]);
        row.final_update_id = parse_integer(t[6]);
        row.is_ask = parse_flag(t[7]);
        row.price = parse_real(t[8]);
        row.quantity = parse_real(t[9]);
        return;
    }
    // The futures layout has a transaction time at 4, which moves the symbol and both update ids
    // up by one. The previous stream's final id at 8 moves the rest by two: the price is cell 8
    // for spot and cell 10 here.
    row.transaction_time = parse_integer(t[4]);
    row.symbol = t[5];
    row.first_update_id = parse_integer(t[6]);
    row.final_update_id = parse_integer(t[7]);
    row.final_update_id_in_last_stream = parse_integer(t[8]);
    row.is_ask = parse_flag(t[9]);
    row.price = parse_real(t[10]);
    row.quantity = parse_real(t[11]);
    if (market == Market::COIN_M_FUTURES) row.ps_unknown_field = t[12];
}

void decode_trade(Market market, std::string_view line, const Tokens& t, TradeRow& row) {
    require_tokens(t, 11, "TradeEntry", line);
    row.timestamp_of_receive = parse_integer(t[0]);
    row.stream = t[1];
    row.event_type = t[2];
    row.event_time = parse_integer(t[3]);
    row.transaction_time = parse_integer(t[4]);
    row.symbol = t[5];
    row.trade_id = parse_integer(t[6]);
    row.price = parse_real(t[7]);
    row.quantity = parse_real(t[8]);
    row.is_buyer_market_maker = parse_flag(t[9]);
    // The last cell lands in a different field by market; the other field stays empty from the
    // reset.
    if (market == Market::SPOT) {
        row.m_unknown_parameter = t[10];
    } else {
        row.x_unknown_parameter = t[10];
    }
}

// Positions 1 and 2 (and 4 and 6 for futures) are never looked at.
void decode_snapshot_level(Market market, std::string_view line, const Tokens& t, DepthRow& row) {
    const std::size_t required = market == Market::SPOT ? 6 : market == Market::USD_M_FUTURES ? 8 : 10;
    require_tokens(t, required,
                   market == Market::SPOT ? "snapshot OrderBookEntry (SPOT)" : "snapshot OrderBookEntry (FUTURES)",
                   line);
    row.timestamp_of_receive = parse_integer(t[0]);
    if (market == Market::SPOT) {
        row.is_ask = parse_flag(t[3]);
        row.price = parse_real(t[4]);
        row.quantity = parse_real(t[5]);
    } else if (market == Market::USD_M_FUTURES) {
        row.transaction_time = parse_integer(t[3]);
        row.is_ask = parse_flag(t[5]);
        row.price = parse_real(t[6]);
        row.quantity = parse_real(t[7]);
    } else {
        // The symbol at 5 and an unread cell at 6 put side, price and quantity at 7 to 9, against
        // 5 to 7 for USD-M. The other two snapshot layouts leave the symbol empty.
        row.transaction_time = parse_integer(t[3]);
        row.symbol = t[5];
        row.is_ask = parse_flag(t[7]);
        row.price = parse_real(t[8]);
        row.quantity = parse_real(t[9]);
    }
}

const char* failure_prefix(StreamType type) noexcept {
    if (type == StreamType::TRADE_STREAM) return "Error decoding TradeEntry: ";
    if (is_snapshot(type)) return "Error decoding snapshot OrderBookEntry: ";
    return "Error decoding OrderBookEntry: ";
}

}  // namespace

void decode_positional_row(const CSVNameInfo& info, std::string_view line, std::vector<std::string_view>& cells,
                           DecodedRow& out) {
    // The row is reset before decoding because callers reuse it and each layout sets only some
    // fields; without that, a value from an earlier row would show through. After a throw the row
    // may be half filled.
    try {
        split_csv_cells(line, cells, kMostTokens);
        if (info.stream_type == StreamType::TRADE_STREAM) {
            out.is_trade = true;
            reset_row(out.trade);
            decode_trade(info.market, line, cells, out.trade);
        } else {
            out.is_trade = false;
            reset_row(out.depth);
            if (is_snapshot(info.stream_type)) {
                decode_snapshot_level(info.market, line, cells, out.depth);
            } else {
                decode_depth_update(info.market, line, cells, out.depth);
            }
        }
    } catch (const std::exception& failure) {
        throw std::runtime_error(failure_prefix(info.stream_type) + std::string(failure.what()));
    }
}

// The entry is built before returning, so its text no longer depends on the line or the local
// cells.
DecodedEntry decode_positional_row(const CSVNameInfo& info, std::string_view line) {
    std::vector<std::string_view> cells;
    DecodedRow row;
    decode_positional_row(info, line, cells, row);
    return to_decoded_entry(row);
}

// Members are initialised in declaration order, info_ before lines_, so a bad name throws before
// the file is opened.
PositionalReader::PositionalReader(const std::string& csv_path) : info_(parse_csv_name(csv_path)), lines_(csv_path) {}

const DecodedRow* PositionalReader::next() {
    std::string_view line;
    while (lines_.next(line)) {
        if (is_comment_or_empty(line)) {
            if (pacer_) pacer_->step();
            continue;
        }
        if (!header_seen_) {  // the header row is skipped unread
            header_seen_ = true;
            continue;
        }
        try {
            // Thrown inside the try so that an overlong line is reported and skipped like a row
            // that does not decode.
            if (lines_.line_too_long()) throw std::length_error(long_line_message(lines_.path()));
            decode_positional_row(info_, line, cells_, row_);
            return &row_;
        } catch (const std::exception& failure) {
            report_row_failure(line, failure.what());
        }
        // Kept outside the try: a WorkInterrupted from step() has to leave next(), not be reported
        // as a bad row.
        if (pacer_) pacer_->step();
    }
    // ended_ keeps repeated calls after the end from reporting the same damage again.
    if (!ended_) report_stream_damage(lines_.damage(), lines_.path());
    ended_ = true;
    return nullptr;
}

DecodedEntryList load_positional_csv(const std::string& csv_path) {
    PositionalReader reader(csv_path);
    return collect_entries(reader);
}

}  // namespace tessaline
