/*
 * Derives market and stream type from a file name by substring search, without opening the file.
 * parse_csv_name strips the directory and suffixes, then checks market, stream type and token
 * count in turn, so the first failure decides the message. names_a_depth_stream runs the same
 * parse and turns its exception into false.
 */
#include "ingest/csv_name.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessaline {

namespace {

// The last path component; both '/' and '\' separate components.
std::string_view file_name_of(std::string_view path) noexcept {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// Tokens of `name` cut at '_'; an underscore that ends the name opens no
// further token, so "a_" has one token and "" none.
std::size_t count_tokens(std::string_view name) noexcept {
    if (name.empty()) return 0;
    const auto underscores = static_cast<std::size_t>(std::count(name.begin(), name.end(), '_'));
    // "a_b_" has two underscores and gives 2 + 1 - 1 = 2; doubled underscores count an empty
    // token, so "a__b" gives 3.
    return underscores + 1 - (name.back() == '_' ? 1 : 0);
}

bool contains(std::string_view text, std::string_view word) noexcept {
    return text.find(word) != std::string_view::npos;
}

// Being noreturn lets parse_csv_name leave market or stream_type unassigned in the branches that
// end here.
[[noreturn]] void fail(const char* message, std::string_view name) {
    throw std::invalid_argument(message + std::string(name));
}

}  // namespace

CSVNameInfo parse_csv_name(std::string_view csv_path) {
    std::string_view name = file_name_of(csv_path);
    // A compressed copy names the same layout as the plain file.
    for (const std::string_view compressed : {std::string_view(".gz"), std::string_view(".zst")}) {
        // Runs before the ".csv" test so that "x.csv.gz" becomes "x.csv" and then "x"; at most one
        // compression suffix is removed.
        if (name.ends_with(compressed)) {
            name.remove_suffix(compressed.size());
            break;
        }
    }
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".csv") name.remove_suffix(4);

    Market market;
    // The first match wins, wherever it stands in the name: "spot" counts only when neither
    // futures marker is present.
    if (contains(name, "usd_m_futures")) {
        market = Market::USD_M_FUTURES;
    } else if (contains(name, "coin_m_futures")) {
        market = Market::COIN_M_FUTURES;
    } else if (contains(name, "spot")) {
        market = Market::SPOT;
    } else {
        fail("Unknown market in CSV name: ", name);
    }

    StreamType stream_type;
    if (contains(name, "difference_depth")) {
        stream_type = StreamType::DIFFERENCE_DEPTH_STREAM;
    } else if (contains(name, "trade")) {
        stream_type = StreamType::TRADE_STREAM;
    } else if (contains(name, "depth_snapshot")) {
        stream_type = StreamType::DEPTH_SNAPSHOT;
    } else {
        fail("Unknown stream type in CSV name: ", name);
    }

    // "trade_spot" passes both searches but has two tokens and fails here; "trade_spot_btcusdt"
    // has three and passes.
    if (count_tokens(name) < 3) fail("CSV name format is incorrect: ", name);
    return {market, stream_type};
}

bool names_a_depth_stream(std::string_view csv_path) {
    try {
        return parse_csv_name(csv_path).stream_type == StreamType::DIFFERENCE_DEPTH_STREAM;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace tessaline
