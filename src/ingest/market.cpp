#include "ingest/market.hpp"

#include <stdexcept>
#include <string>

namespace tessaline {

Market market_from_text(std::string_view text) {
    if (text == "SPOT") return Market::SPOT;
    if (text == "USD_M_FUTURES") return Market::USD_M_FUTURES;
    if (text == "COIN_M_FUTURES") return Market::COIN_M_FUTURES;
    throw std::invalid_argument("Unknown Market: " + std::string(text));
}

StreamType stream_type_from_text(std::string_view text) {
    if (text == "DIFFERENCE_DEPTH_STREAM") return StreamType::DIFFERENCE_DEPTH_STREAM;
    if (text == "TRADE_STREAM") return StreamType::TRADE_STREAM;
    if (text == "DEPTH_SNAPSHOT") return StreamType::DEPTH_SNAPSHOT;
    if (text == "FINAL_DEPTH_SNAPSHOT") return StreamType::FINAL_DEPTH_SNAPSHOT;
    throw std::invalid_argument("Unknown StreamType: " + std::string(text));
}

}  // namespace tessaline
