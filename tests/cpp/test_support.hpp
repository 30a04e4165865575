#pragma once
// Helpers shared by the native tests: the header of a header-mapped
// recording, a temporary file with given bytes, and the full text of a
// decoded record, so that a mismatch names its field.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ingest/records.hpp"

namespace tessaline::test_support {

// Every column of a header-mapped recording, in the recorder's order: the
// header line without its line end.
inline constexpr const char* kHeaderMappedHeader =
    "StreamType,Market,TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,FirstUpdateId,"
    "FinalUpdateId,FinalUpdateIdInLastStream,IsAsk,Price,Quantity,PSUnknownField,TradeId,IsBuyerMarketMaker,"
    "MUnknownParameter,XUnknownParameter";

class TempFile {
public:
    TempFile(std::string_view name, std::string_view content)
        : path_(testing::TempDir() + "tl" + std::to_string(::getpid()) + "_" + std::string(name)) {
        std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Every field of a record, named, so that a mismatch shows which one.
inline std::string describe(const DecodedEntry& entry) {
    std::ostringstream out;
    out.precision(17);
    if (const auto* d = std::get_if<DifferenceDepthEntry>(&entry)) {
        out << "depth{ts=" << d->timestamp_of_receive << " stream=" << d->stream << " event_type=" << d->event_type
            << " event_time=" << d->event_time << " transaction_time=" << d->transaction_time << " symbol=" << d->symbol
            << " first=" << d->first_update_id << " final=" << d->final_update_id
            << " final_in_last=" << d->final_update_id_in_last_stream << " is_ask=" << d->is_ask
            << " price=" << d->price << " quantity=" << d->quantity << " ps=" << d->ps_unknown_field << "}";
    } else {
        const auto& t = std::get<TradeEntry>(entry);
        out << "trade{ts=" << t.timestamp_of_receive << " stream=" << t.stream << " event_type=" << t.event_type
            << " event_time=" << t.event_time << " transaction_time=" << t.transaction_time << " symbol=" << t.symbol
            << " trade_id=" << t.trade_id << " price=" << t.price << " quantity=" << t.quantity
            << " buyer_maker=" << t.is_buyer_market_maker << " m=" << t.m_unknown_parameter
            << " x=" << t.x_unknown_parameter << "}";
    }
    return out.str();
}

inline std::vector<std::string> describe(const DecodedEntryList& entries) {
    std::vector<std::string> texts;
    for (const DecodedEntry& entry : entries) texts.push_back(describe(entry));
    return texts;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text with every line feed preceded by a carriage return.
inline std::string with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// What a loader kept, as record texts, and what it reported on standard error.
struct Loaded {
    std::vector<std::string> entries;
    std::string errors;
};

template <class Loader>
Loaded load_capturing_reports(Loader loader, const std::string& path) {
    testing::internal::CaptureStderr();
    Loaded loaded;
    try {
        loaded.entries = describe(loader(path));
    } catch (...) {
        loaded.errors = testing::internal::GetCapturedStderr();
        throw;
    }
    loaded.errors = testing::internal::GetCapturedStderr();
    return loaded;
}

}  // namespace tessaline::test_support
