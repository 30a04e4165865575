/*
 * Converts a row's market and stream type from their exact names, and a market back to its name.
 * Parsing switches on the length of the text, compares it with the single name of that length, and
 * throws when they differ. Two names of equal length would have to share one case label.
 */
#include "ingest/market.hpp"

#include <stdexcept>
#include <string>

namespace tessaline {

Market market_from_text(std::string_view text) {
    // The names differ in length, so the length picks the one to compare.
    switch (text.size()) {
        case 4:
            if (text == "SPOT") return Market::SPOT;
            break;
        case 13:
            if (text == "USD_M_FUTURES") return Market::USD_M_FUTURES;
            break;
        case 14:
            if (text == "COIN_M_FUTURES") return Market::COIN_M_FUTURES;
            break;
        default: break;
    }
    // Reached by an unlisted length, such as empty text, and by a listed length with other text:
    // "spot" enters case 4, fails the comparison and breaks out to here.
    throw std::invalid_argument("Unknown Market: " + std::string(text));
}

std::string_view market_text(Market market) noexcept {
    switch (market) {
        case Market::SPOT: return "SPOT";
        case Market::USD_M_FUTURES: return "USD_M_FUTURES";
        case Market::COIN_M_FUTURES: return "COIN_M_FUTURES";
    }
    // Only a value outside the three enumerators gets here.
    return "";
}

StreamType stream_type_from_text(std::string_view text) {
    switch (text.size()) {  // as above, the length picks the name
        case 23:
            if (text == "DIFFERENCE_DEPTH_STREAM") return StreamType::DIFFERENCE_DEPTH_STREAM;
            break;
        case 12:
            if (text == "TRADE_STREAM") return StreamType::TRADE_STREAM;
            break;
        case 14:
            if (text == "DEPTH_SNAPSHOT") return StreamType::DEPTH_SNAPSHOT;
            break;
        case 20:
            if (text == "FINAL_DEPTH_SNAPSHOT") return StreamType::FINAL_DEPTH_SNAPSHOT;
            break;
        default: break;
    }
    throw std::invalid_argument("Unknown StreamType: " + std::string(text));
}

}  // namespace tessaline
