#pragma once
// Which instrument (market and symbol) a header-mapped file's rows belong
// to, and the one that a read keeps when a file holds several.
//
// A row without a symbol (spot and USD-margined snapshot levels carry none)
// belongs to the one symbol its market's other rows name; a market whose
// rows name no symbol at all is an instrument of its own, with an empty
// symbol. Where the market names several symbols, its rows without one
// cannot be attributed.
//
// A file read in parts: each part filters its rows through its own
// InstrumentFilter, which also notes what the part saw; the parts' sightings
// are joined in file order and judged once, at the end (choose_instrument).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/market.hpp"
#include "ingest/market_symbol_index.hpp"

namespace tessaline {

// What the caller asked for; an empty field matches any.
struct InstrumentChoice {
    std::optional<Market> market;
    std::optional<std::string> symbol;
};

struct Instrument {
    Market market = Market::SPOT;
    std::string symbol;  // empty: a market of rows without a symbol only
};

// "SPOT BTCUSDT", or "SPOT (no symbol)".
std::string instrument_name(const Instrument& instrument);

// The instruments that rows named, in order of first sighting, and the
// markets that had rows without a symbol.
class InstrumentsSeen {
public:
    void note_named(Market market, std::string_view symbol);
    // `kept`: a filter kept such a row before the file was judged.
    void note_unnamed(Market market, bool kept) noexcept;
    // Adds what a later part of the file saw.
    void join(const InstrumentsSeen& later);

    const std::vector<Instrument>& named() const noexcept { return named_; }
    bool unnamed(Market market) const noexcept { return unnamed_[index(market)]; }
    bool unnamed_kept(Market market) const noexcept { return unnamed_kept_[index(market)]; }
    bool empty() const noexcept;

private:
    static std::size_t index(Market market) noexcept { return static_cast<std::size_t>(market); }

    std::vector<Instrument> named_;
    MarketSymbolIndex index_;
    std::array<bool, kMarketCount> unnamed_{};
    std::array<bool, kMarketCount> unnamed_kept_{};
};

// The file's instruments: the named ones, then each market of unnamed rows
// alone as (market, "").
std::vector<Instrument> instruments_of(const InstrumentsSeen& seen);

// Why the rows without a symbol of a market cannot be attributed (it names
// several symbols), one sentence per such market. check reports these.
std::vector<std::string> unattributable_rows(const InstrumentsSeen& seen);

// "2 instruments in one file (SPOT BTCUSDT, SPOT ETHUSDT)".
std::string several_instruments(const std::vector<Instrument>& instruments);

// The one instrument of the file that `choice` picks. Throws
// std::invalid_argument naming `path` and the instruments when the file
// holds several that the choice leaves open, none that it picks, or rows
// without a symbol that cannot be attributed in the market picked. Call
// only for a file that has rows (seen not empty).
Instrument choose_instrument(const std::string& path, const InstrumentsSeen& seen, const InstrumentChoice& choice);

// Whether a row read belongs to the choice, as far as one row can tell: a
// row without a symbol is kept when its market matches (its symbol is known
// only once the file is judged; see needs_second_read). Notes every row in
// `seen()`. Rows of one instrument come in long runs: the row naming what
// the one before named costs one comparison.
class InstrumentFilter {
public:
    explicit InstrumentFilter(const InstrumentChoice& choice) : choice_(choice) {}

    bool keeps(Market market, std::string_view symbol) {
        if (has_last_ && market == last_market_ && symbol == last_symbol_) return last_keeps_;
        return judge_row(market, symbol);
    }

    const InstrumentsSeen& seen() const noexcept { return seen_; }

private:
    bool judge_row(Market market, std::string_view symbol);

    InstrumentChoice choice_;
    InstrumentsSeen seen_;
    bool has_last_ = false;
    Market last_market_ = Market::SPOT;
    std::string last_symbol_;
    bool last_keeps_ = false;
};

// Whether rows kept by filters of `choice` are not all the chosen
// instrument's: rows without a symbol of another market were kept (a choice
// of symbol alone, in a file of several markets). Such a file is read again
// with the instrument chosen in full.
bool needs_second_read(const InstrumentsSeen& seen, const Instrument& chosen);

// A choice from its text form, as a caller gives it (market as a CSV cell
// spells it). Throws std::invalid_argument naming the markets for another.
InstrumentChoice instrument_choice(const std::optional<std::string>& market, const std::optional<std::string>& symbol);

// The choice that picks exactly `instrument`.
InstrumentChoice choice_of(const Instrument& instrument);

}  // namespace tessaline
