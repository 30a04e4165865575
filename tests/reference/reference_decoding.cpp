/*
 * Turns CSV text into decoded records and report text in two ways: by looking cells up under their
 * header names, or by fixed positions chosen from the market and stream type. A load function cuts
 * the text into lines, passes over skipped lines and the header, and hands each later line to a
 * row decoder. A bad cell, unknown name or short row is thrown as ReferenceFailure, which the load
 * loop turns into a report before going on. The order of reads matters, because the first failure
 * decides the message.
 */
#include "reference_decoding.hpp"

#include <cstdint>
#include <variant>

#include "reference_text.hpp"

namespace tessaline::reference {

namespace {

// The standard functions themselves, with the system's messages.
std::int64_t to_integer(const std::string& token) {
    try {
        return std::stoll(token);
    } catch (const std::invalid_argument&) {
        // Rethrown as ReferenceFailure because the load loops catch nothing else; a
        // std::invalid_argument would end the whole load instead of dropping one row.
        throw ReferenceFailure("invalid stoll argument");
    } catch (const std::out_of_range&) {
        throw ReferenceFailure("stoll argument out of range");
    }
}

bool to_flag(const std::string& token) {
    try {
        return std::stoi(token) != 0;
    } catch (const std::invalid_argument&) {
        throw ReferenceFailure("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw ReferenceFailure("stoi argument out of range");
    }
}

double to_real(const std::string& token) {
    try {
        // Takes whatever std::stod does, such as "1e3", "inf" and "nan"; "1e999" is out of range
        // for a double.
        return std::stod(token);
    } catch (const std::invalid_argument&) {
        throw ReferenceFailure("invalid stod argument");
    } catch (const std::out_of_range&) {
        throw ReferenceFailure("stod argument out of range");
    }
}

// Compares text and never rejects a cell: "01", "2" and an empty cell are simply false, where
// to_flag gives true, true and a failure.
bool to_exact_one_flag(const std::string& token) { return token == "1"; }

// ---------------------------------------------------------------------------
// Header-mapped rows.

class NamedRow {
public:
    NamedRow(const std::vector<std::string>& names, const std::vector<std::string>& tokens)
        : names_(names), tokens_(tokens) {}

    // The cell of the first column called `name`, looked up anew every time.
    const std::string& operator[](const std::string& name) const {
        // With names A,B,A the search for A stops at index 0, so the later duplicate is never
        // read. A name found at index 5 of a row with 5 tokens is a short-row failure, not a
        // missing column.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] != name) continue;
            if (i >= tokens_.size()) throw ReferenceFailure("Row has no cell for column `" + name + "`");
            return tokens_[i];
        }
        throw ReferenceFailure("CSVHeader: brak kolumny `" + name + "`");
    }

private:
    // References only: both vectors belong to the caller and must outlive the row.
    const std::vector<std::string>& names_;
    const std::vector<std::string>& tokens_;
};

enum class Kind { Depth, Trade, Snapshot };

Kind kind_of_cell(const std::string& text) {
    if (text == "DIFFERENCE_DEPTH_STREAM") return Kind::Depth;
    if (text == "TRADE_STREAM") return Kind::Trade;
    if (text == "DEPTH_SNAPSHOT" || text == "FINAL_DEPTH_SNAPSHOT") return Kind::Snapshot;
    throw ReferenceFailure("Unknown StreamType: " + text);
}

Market market_of_cell(const std::string& text) {
    if (text == "SPOT") return Market::SPOT;
    if (text == "USD_M_FUTURES") return Market::USD_M_FUTURES;
    if (text == "COIN_M_FUTURES") return Market::COIN_M_FUTURES;
    throw ReferenceFailure("Unknown Market: " + text);
}

// The overload follows the field's static type. A bare string literal would pick the bool one,
// since pointer to bool beats the conversion to std::string, so text must arrive as a std::string.
void append_field(std::string& text, const std::string& value) { text.append("|").append(value); }
void append_field(std::string& text, std::int64_t value) { text.append("|").append(std::to_string(value)); }
void append_field(std::string& text, bool value) { text.append(value ? "|true" : "|false"); }
// Bits instead of decimal digits, so 0.0 and -0.0 differ and values that rounding would print
// alike stay distinct.
void append_field(std::string& text, double value) { text.append("|").append(bits_of(value)); }

}  // namespace

// The leading word keeps the two record types apart, and each field adds a bar and its value. A
// field without a line here is not compared, so a new record field needs one too.
std::string describe(const DecodedEntry& entry) {
    std::string text;
    if (const auto* d = std::get_if<DifferenceDepthEntry>(&entry)) {
        text = "depth";
        append_field(text, d->timestamp_of_receive);
        append_field(text, d->stream);
        append_field(text, d->event_type);
        append_field(text, d->event_time);
        append_field(text, d->transaction_time);
        append_field(text, d->symbol);
        append_field(text, d->first_update_id);
        append_field(text, d->final_update_id);
        append_field(text, d->final_update_id_in_last_stream);
        append_field(text, d->is_ask);
        append_field(text, d->price);
        append_field(text, d->quantity);
        append_field(text, d->ps_unknown_field);
    } else {
        const auto& t = std::get<TradeEntry>(entry);
        text = "trade";
        append_field(text, t.timestamp_of_receive);
        append_field(text, t.stream);
        append_field(text, t.event_type);
        append_field(text, t.event_time);
        append_field(text, t.transaction_time);
        append_field(text, t.symbol);
        append_field(text, t.trade_id);
        append_field(text, t.price);
        append_field(text, t.quantity);
        append_field(text, t.is_buyer_market_maker);
        append_field(text, t.m_unknown_parameter);
        append_field(text, t.x_unknown_parameter);
    }
    return text;
}

std::string describe(const DecodedEntryList& entries) {
    std::string text = std::to_string(entries.size()) + " entries\n";
    for (const DecodedEntry& entry : entries) text.append(describe(entry)).append("\n");
    return text;
}

DecodedEntry reference_header_mapped_row(const std::vector<std::string>& names,
                                         const std::vector<std::string>& tokens) {
    const NamedRow row(names, tokens);
    // StreamType is read before Market and both before the other fields, so a row with both cells
    // unknown reports the stream type only.
    const Kind kind = kind_of_cell(row["StreamType"]);
    const Market market = market_of_cell(row["Market"]);
    // Columns read only for some markets stay behind conditions, as asking for a missing one would
    // drop the row; the fields not read keep the record's defaults.
    const bool futures = market != Market::SPOT;
    if (kind == Kind::Trade) {
        TradeEntry t;
        t.timestamp_of_receive = to_integer(row["TimestampOfReceive"]);
        t.stream = row["Stream"];
        t.event_type = row["EventType"];
        t.event_time = to_integer(row["EventTime"]);
        // Trades need this column in every market, whereas the depth and snapshot branches read it
        // for futures only.
        t.transaction_time = to_integer(row["TransactionTime"]);
        t.symbol = row["Symbol"];
        t.trade_id = to_integer(row["TradeId"]);
        t.price = to_real(row["Price"]);
        t.quantity = to_real(row["Quantity"]);
        t.is_buyer_market_maker = to_exact_one_flag(row["IsBuyerMarketMaker"]);
        if (futures) {
            t.x_unknown_parameter = row["XUnknownParameter"];
        } else {
            t.m_unknown_parameter = row["MUnknownParameter"];
        }
        return DecodedEntry(std::in_place_index<1>, t);
    }
    DifferenceDepthEntry d;
    if (kind == Kind::Snapshot) {
        d.timestamp_of_receive = to_integer(row["TimestampOfReceive"]);
        if (futures) d.transaction_time = to_integer(row["TransactionTime"]);
        if (market == Market::COIN_M_FUTURES) d.symbol = row["Symbol"];
        d.is_ask = to_exact_one_flag(row["IsAsk"]);
        d.price = to_real(row["Price"]);
        d.quantity = to_real(row["Quantity"]);
        return DecodedEntry(std::in_place_index<0>, d);
    }
    d.timestamp_of_receive = to_integer(row["TimestampOfReceive"]);
    d.stream = row["Stream"];
    d.event_type = row["EventType"];
    d.event_time = to_integer(row["EventTime"]);
    if (futures) d.transaction_time = to_integer(row["TransactionTime"]);
    d.symbol = row["Symbol"];
    d.first_update_id = to_integer(row["FirstUpdateId"]);
    d.final_update_id = to_integer(row["FinalUpdateId"]);
    if (futures) d.final_update_id_in_last_stream = to_integer(row["FinalUpdateIdInLastStream"]);
    // Depth rows use the numeric flag, unlike the snapshot branch above: IsAsk "2" is true here
    // and false there, and an empty cell fails the row.
    d.is_ask = to_flag(row["IsAsk"]);
    d.price = to_real(row["Price"]);
    d.quantity = to_real(row["Quantity"]);
    if (market == Market::COIN_M_FUTURES) d.ps_unknown_field = row["PSUnknownField"];
    return DecodedEntry(std::in_place_index<0>, d);
}

namespace {

void require(const std::vector<std::string>& t, std::size_t count, const char* what, std::string_view line) {
    // Extra tokens are accepted. Because callers check before the first conversion, a short row
    // gets this message even when its cells are also malformed.
    if (t.size() < count) {
        throw ReferenceFailure("Not enough tokens to decode: " + std::string(what) + ": " + std::string(line));
    }
}

// The layout comes from info alone; nothing in the line can change it. Each branch calls require
// with one more than its highest index, which is what keeps the token accesses in range.
DecodedEntry positional_row(const CSVNameInfo& info, std::string_view line) {
    const std::vector<std::string> t = reference_tokens(line);
    const Market market = info.market;
    const bool spot = market == Market::SPOT;
    if (info.stream_type == StreamType::TRADE_STREAM) {
        require(t, 11, "TradeEntry", line);
        TradeEntry e;
        e.timestamp_of_receive = to_integer(t[0]);
        e.stream = t[1];
        e.event_type = t[2];
        e.event_time = to_integer(t[3]);
        e.transaction_time = to_integer(t[4]);
        e.symbol = t[5];
        e.trade_id = to_integer(t[6]);
        e.price = to_real(t[7]);
        e.quantity = to_real(t[8]);
        // Token 10 then goes to m_unknown_parameter for spot and to x_unknown_parameter for both
        // futures markets; the other field keeps its default.
        e.is_buyer_market_maker = to_flag(t[9]);
        (spot ? e.m_unknown_parameter : e.x_unknown_parameter) = t[10];
        return DecodedEntry(std::in_place_index<1>, e);
    }
    DifferenceDepthEntry e;
    if (info.stream_type == StreamType::DEPTH_SNAPSHOT) {
        const char* what = spot ? "snapshot OrderBookEntry (SPOT)" : "snapshot OrderBookEntry (FUTURES)";
        // The flag sits at token 3, 5 or 7 depending on the market, with price and quantity in the
        // two after it. Tokens passed over, such as 1 and 2, are not checked, so bad text there
        // does not fail the row.
        if (spot) {
            require(t, 6, what, line);
            e.timestamp_of_receive = to_integer(t[0]);
            e.is_ask = to_flag(t[3]);
            e.price = to_real(t[4]);
            e.quantity = to_real(t[5]);
        } else if (market == Market::USD_M_FUTURES) {
            require(t, 8, what, line);
            e.timestamp_of_receive = to_integer(t[0]);
            e.transaction_time = to_integer(t[3]);
            e.is_ask = to_flag(t[5]);
            e.price = to_real(t[6]);
            e.quantity = to_real(t[7]);
        } else {
            require(t, 10, what, line);
            e.timestamp_of_receive = to_integer(t[0]);
            e.transaction_time = to_integer(t[3]);
            e.symbol = t[5];
            e.is_ask = to_flag(t[7]);
            e.price = to_real(t[8]);
            e.quantity = to_real(t[9]);
        }
        return DecodedEntry(std::in_place_index<0>, e);
    }
    // Spot lines have no transaction time, so the symbol and update ids sit one place earlier than
    // in the futures layout below. The flag, price and quantity sit two earlier, as the
    // last-stream id is absent too.
    if (spot) {
        require(t, 10, "OrderBookEntry (SPOT)", line);
        e.timestamp_of_receive = to_integer(t[0]);
        e.stream = t[1];
        e.event_type = t[2];
        e.event_time = to_integer(t[3]);
        e.symbol = t[4];
        e.first_update_id = to_integer(t[5]);
        e.final_update_id = to_integer(t[6]);
        e.is_ask = to_flag(t[7]);
        e.price = to_real(t[8]);
        e.quantity = to_real(t[9]);
        return DecodedEntry(std::in_place_index<0>, e);
    }
    // A 12-token line is complete for USD_M_FUTURES but too short for COIN_M_FUTURES, which also
    // reads token 12.
    require(t, market == Market::USD_M_FUTURES ? 12 : 13, "OrderBookEntry (FUTURES)", line);
    e.timestamp_of_receive = to_integer(t[0]);
    e.stream = t[1];
    e.event_type = t[2];
    e.event_time = to_integer(t[3]);
    e.transaction_time = to_integer(t[4]);
    e.symbol = t[5];
    e.first_update_id = to_integer(t[6]);
    e.final_update_id = to_integer(t[7]);
    e.final_update_id_in_last_stream = to_integer(t[8]);
    e.is_ask = to_flag(t[9]);
    e.price = to_real(t[10]);
    e.quantity = to_real(t[11]);
    if (market == Market::COIN_M_FUTURES) e.ps_unknown_field = t[12];
    return DecodedEntry(std::in_place_index<0>, e);
}

const char* prefix_of(StreamType type) {
    if (type == StreamType::TRADE_STREAM) return "Error decoding TradeEntry: ";
    if (type == StreamType::DEPTH_SNAPSHOT) return "Error decoding snapshot OrderBookEntry: ";
    return "Error decoding OrderBookEntry: ";
}

// The empty test must come first, since front() on an empty view is undefined. A '#' after a space
// does not make the line a comment.
bool is_skipped(std::string_view line) { return line.empty() || line.front() == '#'; }

}  // namespace

DecodedEntry reference_positional_row(const CSVNameInfo& info, std::string_view line) {
    try {
        return positional_row(info, line);
    } catch (const ReferenceFailure& failure) {
        // Covers token-count and conversion failures alike: a bad first cell of a trade reads
        // "Error decoding TradeEntry: invalid stoll argument". Header-mapped rows get no such
        // prefix.
        throw ReferenceFailure(prefix_of(info.stream_type) + std::string(failure.what()));
    }
}

// Appends to entries and reports without clearing them, so what the caller already holds stays in
// front.
void reference_header_mapped_load(std::string_view file, DecodedEntryList& entries, std::string& reports) {
    bool have_header = false;
    std::vector<std::string> names;
    for (std::string_view line : reference_lines(file)) {
        // Skipping comes before the header test, so comments and empty lines above the header are
        // not taken for it.
        if (is_skipped(line)) continue;
        if (!have_header) {
            names = reference_header_names(line);
            have_header = true;
            continue;
        }
        try {
            entries.push_back(reference_header_mapped_row(names, reference_tokens(line)));
        } catch (const ReferenceFailure& failure) {
            reports += report_of(line, failure.what());
        }
    }
}

void reference_positional_load(const CSVNameInfo& info, std::string_view file, DecodedEntryList& entries,
                               std::string& reports) {
    bool have_header = false;
    for (std::string_view line : reference_lines(file)) {
        if (is_skipped(line)) continue;
        if (!have_header) {
            // The names are dropped unread, since positions come from info; the first line not
            // skipped is passed over even if it holds data.
            have_header = true;
            continue;
        }
        try {
            entries.push_back(reference_positional_row(info, line));
        } catch (const ReferenceFailure& failure) {
            reports += report_of(line, failure.what());
        }
    }
}

}  // namespace tessaline::reference
