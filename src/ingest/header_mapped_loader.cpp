#include "ingest/header_mapped_loader.hpp"

#include <stdexcept>
#include <utility>

#include "ingest/column_plan.hpp"
#include "ingest/conversions.hpp"
#include "ingest/csv_line.hpp"
#include "ingest/market.hpp"
#include "ingest/row_report.hpp"
#include "ingest/stream_damage.hpp"

namespace tessaline {

namespace {

using Cells = RowCells;
using Fields = HeaderMappedReader::Fields;

// An id or a time: parsed when the row keeps it, only checked otherwise.
template <Fields kFields>
std::int64_t integer_field(std::string_view cell) {
    if constexpr (kFields == Fields::All) {
        return parse_integer(cell);
    } else {
        check_integer(cell);
        return 0;
    }
}

// A time of a depth row: kept with the keys too.
template <Fields kFields>
std::int64_t time_field(std::string_view cell) {
    return integer_field < kFields == Fields::Keys ? Fields::All : kFields > (cell);
}

// A text field: its cell is looked up either way.
template <Fields kFields>
std::string_view text_field(std::string_view cell) noexcept {
    if constexpr (kFields == Fields::All) {
        return cell;
    } else {
        return {};
    }
}

// The symbol is kept with every Fields: it tells which instrument the row is
// of (ingest/instrument.hpp), and costs only the view of its cell.
std::string_view symbol_field(std::string_view cell) noexcept { return cell; }

// Each decoder reads its columns in one fixed order; the first lookup, cell
// or conversion that fails ends the row, and no later column is read.

template <Fields kFields, class Plan>
void decode_depth_update(const Plan& plan, const Cells& cells, Market market, DepthRow& row) {
    const bool futures = market != Market::SPOT;
    row.timestamp_of_receive = time_field<kFields>(plan.cell(cells, Column::TimestampOfReceive));
    row.stream = text_field<kFields>(plan.cell(cells, Column::Stream));
    row.event_type = text_field<kFields>(plan.cell(cells, Column::EventType));
    row.event_time = time_field<kFields>(plan.cell(cells, Column::EventTime));
    if (futures) row.transaction_time = time_field<kFields>(plan.cell(cells, Column::TransactionTime));
    row.symbol = symbol_field(plan.cell(cells, Column::Symbol));
    row.first_update_id = integer_field<kFields>(plan.cell(cells, Column::FirstUpdateId));
    row.final_update_id = integer_field<kFields>(plan.cell(cells, Column::FinalUpdateId));
    if (futures) {
        row.final_update_id_in_last_stream =
            integer_field<kFields>(plan.cell(cells, Column::FinalUpdateIdInLastStream));
    }
    row.is_ask = parse_flag(plan.cell(cells, Column::IsAsk));
    row.price = parse_real(plan.cell(cells, Column::Price));
    row.quantity = parse_real(plan.cell(cells, Column::Quantity));
    if (market == Market::COIN_M_FUTURES) {
        row.ps_unknown_field = text_field<kFields>(plan.cell(cells, Column::PSUnknownField));
    }
}

template <Fields kFields, class Plan>
void decode_snapshot_level(const Plan& plan, const Cells& cells, Market market, DepthRow& row) {
    row.timestamp_of_receive = time_field<kFields>(plan.cell(cells, Column::TimestampOfReceive));
    if (market != Market::SPOT) {
        row.transaction_time = time_field<kFields>(plan.cell(cells, Column::TransactionTime));
    }
    if (market == Market::COIN_M_FUTURES) row.symbol = symbol_field(plan.cell(cells, Column::Symbol));
    row.is_ask = parse_exact_one_flag(plan.cell(cells, Column::IsAsk));
    row.price = parse_real(plan.cell(cells, Column::Price));
    row.quantity = parse_real(plan.cell(cells, Column::Quantity));
}

template <Fields kFields, class Plan>
void decode_trade(const Plan& plan, const Cells& cells, Market market, TradeRow& row) {
    row.timestamp_of_receive = integer_field<kFields>(plan.cell(cells, Column::TimestampOfReceive));
    row.stream = text_field<kFields>(plan.cell(cells, Column::Stream));
    row.event_type = text_field<kFields>(plan.cell(cells, Column::EventType));
    row.event_time = integer_field<kFields>(plan.cell(cells, Column::EventTime));
    row.transaction_time = integer_field<kFields>(plan.cell(cells, Column::TransactionTime));
    row.symbol = symbol_field(plan.cell(cells, Column::Symbol));
    row.trade_id = integer_field<kFields>(plan.cell(cells, Column::TradeId));
    row.price = parse_real(plan.cell(cells, Column::Price));
    row.quantity = parse_real(plan.cell(cells, Column::Quantity));
    row.is_buyer_market_maker = parse_exact_one_flag(plan.cell(cells, Column::IsBuyerMarketMaker));
    if (market == Market::SPOT) {
        row.m_unknown_parameter = text_field<kFields>(plan.cell(cells, Column::MUnknownParameter));
    } else {
        row.x_unknown_parameter = text_field<kFields>(plan.cell(cells, Column::XUnknownParameter));
    }
}

// The row's own StreamType, then its Market, choose the decoder.
template <Fields kFields, class Plan>
RowOrigin decode_cells(const Plan& plan, const Cells& cells, DecodedRow& out) {
    const StreamType stream_type = stream_type_from_text(plan.cell(cells, Column::StreamType));
    const Market market = market_from_text(plan.cell(cells, Column::Market));
    out.is_snapshot = is_snapshot(stream_type);
    if (stream_type == StreamType::TRADE_STREAM) {
        out.is_trade = true;
        reset_row(out.trade);
        // With the keys, a trade keeps its numbers: the last one is kept whole.
        decode_trade<kFields == Fields::Keys ? Fields::All : kFields>(plan, cells, market, out.trade);
        return {stream_type, market};
    }
    out.is_trade = false;
    reset_row(out.depth);
    if (out.is_snapshot) {
        decode_snapshot_level<kFields>(plan, cells, market, out.depth);
    } else {
        decode_depth_update<kFields>(plan, cells, market, out.depth);
    }
    return {stream_type, market};
}

// A plan that remembers the column last asked for: the one whose cell a
// conversion that fails was reading.
class NamingPlan {
public:
    NamingPlan(const ColumnPlan& plan, Column& last) : plan_(plan), last_(last) {}
    std::string_view cell(const RowCells& row, Column column) const {
        last_ = column;
        return plan_.cell(row, column);
    }

private:
    const ColumnPlan& plan_;
    Column& last_;
};

// What a conversion's message says of its cell, in plain words; empty for
// the messages that already say it.
std::string_view conversion_fault(std::string_view message) noexcept {
    if (message == "invalid stoll argument") return "is not an integer";
    if (message == "stoll argument out of range") return "is an integer outside the signed 64-bit range";
    if (message == "invalid stoi argument") return "is not an integer flag";
    if (message == "stoi argument out of range") return "is a flag outside the 32-bit range";
    if (message == "invalid stod argument") return "is not a number";
    if (message == "stod argument out of range") return "is a number outside the range of a double";
    return {};
}

}  // namespace

std::string explain_row_failure(const ColumnPlan& plan, const RowCells& cells, std::string_view message) {
    constexpr std::string_view kNoColumn = "CSVHeader: brak kolumny ";
    if (message.starts_with(kNoColumn))
        return "the header has no column " + std::string(message.substr(kNoColumn.size()));
    const std::string_view fault = conversion_fault(message);
    if (fault.empty()) return std::string(message);
    Column last = Column::StreamType;
    DecodedRow row;
    try {
        decode_cells<Fields::All>(NamingPlan(plan, last), cells, row);
    } catch (const std::exception&) {
        std::string text = "column `";
        text.append(column_name(last)).append("`: \"").append(plan.cell(cells, last)).append("\" ").append(fault);
        return text;
    }
    return std::string(message);  // the row decodes now: nothing to say of a cell
}

DecodedEntry decode_header_mapped_row(std::string_view line, const CSVHeader& header) {
    const ColumnPlan plan(header);
    Cells cells;
    plan.pick(line, cells);
    DecodedRow row;
    decode_cells<Fields::All>(plan, cells, row);
    return to_decoded_entry(row);
}

RowOrigin decode_header_mapped_cells(const ColumnPlan& plan, const RowCells& cells, DecodedRow& row) {
    return decode_cells<Fields::All>(plan, cells, row);
}

// Only the positions of the known columns are kept of the header row, so a
// header of any width costs the same.
struct HeaderMappedReader::Plan {
    explicit Plan(std::string_view header_row) : columns(header_row) {}

    ColumnPlan columns;
};

HeaderMappedReader::HeaderMappedReader(const std::string& csv_path, Fields fields)
    : lines_(csv_path), fields_(fields) {}

HeaderMappedReader::HeaderMappedReader(const HeaderMappedReader& whole, std::uint64_t from, std::uint64_t to,
                                       OnFailure on_failure)
    : lines_(whole.lines_, from, to),
      plan_(whole.plan_),
      fields_(whole.fields_),
      on_failure_(on_failure),
      sink_(whole.sink_) {}

HeaderMappedReader::~HeaderMappedReader() = default;

bool HeaderMappedReader::read_header() {
    std::string_view line;
    while (!plan_ && lines_.next(line)) {
        if (!is_comment_or_empty(line)) plan_ = std::make_shared<const Plan>(line);
    }
    if (!plan_) end_of_rows();
    return plan_ != nullptr;
}

void HeaderMappedReader::end_of_rows() {
    if (!ended_ && on_failure_ == OnFailure::Report && lines_.damage() != StreamDamage::None) {
        if (sink_ != nullptr) {
            sink_->stream_damaged(lines_.damage(), lines_.path());
        } else {
            report_stream_damage(lines_.damage(), lines_.path());
        }
    }
    ended_ = true;
}

const DecodedRow* HeaderMappedReader::next() {
    if (stopped_at_ != LineReader::kToEnd || (!plan_ && !read_header())) return nullptr;
    std::string_view line;
    while (lines_.next(line)) {
        if (is_comment_or_empty(line)) {
            if (pacer_) pacer_->step();
            continue;
        }
        try {
            if (lines_.line_too_long()) throw std::length_error(long_line_message(lines_.path()));
            plan_->columns.pick(line, cells_);
            switch (fields_) {
                case Fields::All: origin_ = decode_cells<Fields::All>(plan_->columns, cells_, row_); break;
                case Fields::Keys: origin_ = decode_cells<Fields::Keys>(plan_->columns, cells_, row_); break;
                case Fields::Book: origin_ = decode_cells<Fields::Book>(plan_->columns, cells_, row_); break;
            }
            return &row_;
        } catch (const std::exception& failure) {
            if (on_failure_ == OnFailure::Stop) {
                stopped_at_ = lines_.line_start();
                return nullptr;
            }
            if (sink_ != nullptr) {
                sink_->row_failed(lines_.line_start(), line, failure.what());
            } else {
                report_row_failure(line, failure.what());
            }
        }
        if (pacer_) pacer_->step();
    }
    if (on_failure_ == OnFailure::Stop && lines_.damage() == StreamDamage::Truncated) {
        // The file shrank while read: a reader that reports takes over here
        // and finds (and reports) the same early end.
        stopped_at_ = lines_.position();
        return nullptr;
    }
    end_of_rows();
    return nullptr;
}

DecodedEntryList load_header_mapped_csv(const std::string& csv_path) {
    HeaderMappedReader reader(csv_path);
    return collect_entries(reader);
}

}  // namespace tessaline
