/*
 * Records which market and symbol pairs the rows of a file name, and settles on the one instrument
 * to read. InstrumentFilter hands a row that differs from the one before it to judge_row, which
 * notes the sighting in InstrumentsSeen and gives the verdict; join merges the sightings of parts.
 * choose_instrument works on the finished record: it first refuses rows without a symbol that
 * could belong to several, then matches the choice against instruments_of. needs_second_read takes
 * the same record and the instrument chosen.
 */
#include "ingest/instrument.hpp"

#include <algorithm>
#include <stdexcept>

namespace tessaline {

namespace {

bool matches(const Instrument& instrument, const InstrumentChoice& choice) {
    return (!choice.market || instrument.market == *choice.market) &&
           (!choice.symbol || instrument.symbol == *choice.symbol);
}

// A file may hold many thousands of instruments: a message names the first few.
constexpr std::size_t kNamesShown = 10;

// With 12 instruments the text holds ten names and ends in " and 2 more"; with exactly ten there
// is no such ending.
std::string names_of(const std::vector<Instrument>& instruments) {
    std::string names;
    for (std::size_t i = 0; i < instruments.size() && i < kNamesShown; ++i) {
        if (!names.empty()) names += ", ";
        names += instrument_name(instruments[i]);
    }
    if (instruments.size() > kNamesShown) names += " and " + std::to_string(instruments.size() - kNamesShown) + " more";
    return names;
}

// note_named drops repeated pairs, so the size of the result is the number of distinct symbols in
// the market. Callers decide by that count: none, one or several.
std::vector<std::string> symbols_in(const InstrumentsSeen& seen, Market market) {
    std::vector<std::string> symbols;
    for (const Instrument& instrument : seen.named()) {
        if (instrument.market == market) symbols.push_back(instrument.symbol);
    }
    return symbols;
}

std::string unattributable_sentence(Market market, const std::vector<std::string>& symbols) {
    std::string named;
    for (std::size_t i = 0; i < symbols.size() && i < kNamesShown; ++i)
        named += (named.empty() ? "" : ", ") + symbols[i];
    if (symbols.size() > kNamesShown) named += " and " + std::to_string(symbols.size() - kNamesShown) + " more";
    return "rows without a symbol (snapshot levels) of " + std::string(market_text(market)) +
           " cannot be attributed: that market's rows name several symbols (" + named + ")";
}

std::string choice_text(const InstrumentChoice& choice) {
    std::string text;
    if (choice.market) text += "market=" + std::string(market_text(*choice.market));
    // The conditional yields a plain character pointer, so "symbol=" has to be a std::string for +
    // to join the two.
    if (choice.symbol) text += (text.empty() ? "" : ", ") + std::string("symbol=") + *choice.symbol;
    return text;
}

}  // namespace

std::string instrument_name(const Instrument& instrument) {
    return std::string(market_text(instrument.market)) + " " +
           (instrument.symbol.empty() ? std::string("(no symbol)") : instrument.symbol);
}

void InstrumentsSeen::note_named(Market market, std::string_view symbol) {
    if (index_.find(market, symbol)) return;
    // The number is the position the pair is about to take in named_, so the size is read before
    // the push.
    index_.add(market, symbol, static_cast<std::uint32_t>(named_.size()));
    named_.push_back({market, std::string(symbol)});
}

void InstrumentsSeen::note_unnamed(Market market, bool kept) noexcept {
    unnamed_[index(market)] = true;
    // Once true, the flag stays true: a later row that was not kept must not hide an earlier one
    // that was.
    unnamed_kept_[index(market)] = unnamed_kept_[index(market)] || kept;
}

void InstrumentsSeen::join(const InstrumentsSeen& later) {
    // Going through note_named drops pairs already known and appends new ones: A, B joined with B,
    // C gives A, B, C. Joining in file order thus keeps the order of first sighting.
    for (const Instrument& instrument : later.named_) note_named(instrument.market, instrument.symbol);
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        unnamed_[m] = unnamed_[m] || later.unnamed_[m];
        unnamed_kept_[m] = unnamed_kept_[m] || later.unnamed_kept_[m];
    }
}

bool InstrumentsSeen::empty() const noexcept {
    if (!named_.empty()) return false;
    for (const bool any : unnamed_) {
        if (any) return false;
    }
    return true;
}

std::vector<Instrument> instruments_of(const InstrumentsSeen& seen) {
    std::vector<Instrument> instruments = seen.named();
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        const auto market = static_cast<Market>(m);
        // A market that names a symbol gets no entry for its rows without one. Otherwise a file of
        // one symbol plus such rows would count as two instruments, and choose_instrument would
        // refuse it.
        if (seen.unnamed(market) && symbols_in(seen, market).empty()) instruments.push_back({market, ""});
    }
    return instruments;
}

std::vector<std::string> unattributable_rows(const InstrumentsSeen& seen) {
    std::vector<std::string> sentences;
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        const auto market = static_cast<Market>(m);
        if (!seen.unnamed(market)) continue;
        const std::vector<std::string> symbols = symbols_in(seen, market);
        if (symbols.size() > 1) sentences.push_back(unattributable_sentence(market, symbols));
    }
    return sentences;
}

Instrument choose_instrument(const std::string& path, const InstrumentsSeen& seen, const InstrumentChoice& choice) {
    // Rows without a symbol that might be the chosen instrument's, in a
    // market of several symbols: nothing can tell whose they are.
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        const auto market = static_cast<Market>(m);
        if (!seen.unnamed(market) || (choice.market && *choice.market != market)) continue;
        const std::vector<std::string> symbols = symbols_in(seen, market);
        if (symbols.size() < 2) continue;
        // A market that does not name the chosen symbol cannot make it ambiguous. If the market
        // names A and B, a choice of C passes on and a choice of A throws.
        if (choice.symbol && std::find(symbols.begin(), symbols.end(), *choice.symbol) == symbols.end()) continue;
        throw std::invalid_argument(path + ": " + unattributable_sentence(market, symbols) +
                                    "; the file cannot be replayed one instrument at a time");
    }
    const std::vector<Instrument> instruments = instruments_of(seen);
    // The pointers refer to elements of instruments, which must not change until the picked one is
    // copied out by the return.
    std::vector<const Instrument*> picked;
    for (const Instrument& instrument : instruments) {
        if (matches(instrument, choice)) picked.push_back(&instrument);
    }
    // A choice with both fields unset matches every instrument, so once rows were seen this branch
    // means that a market or symbol was given, and choice_text is not blank.
    if (picked.empty()) {
        throw std::invalid_argument(path + ": no rows of " + choice_text(choice) + "; the file holds " +
                                    names_of(instruments));
    }
    if (picked.size() > 1) {
        throw std::invalid_argument(path + ": " + several_instruments(instruments) +
                                    ": pass market= and symbol= to pick one");
    }
    return *picked.front();
}

std::string several_instruments(const std::vector<Instrument>& instruments) {
    return std::to_string(instruments.size()) + " instruments in one file (" + names_of(instruments) + ")";
}

bool InstrumentFilter::judge_row(Market market, std::string_view symbol) {
    const bool market_matches = !choice_.market || market == *choice_.market;
    bool keeps = market_matches;
    if (symbol.empty()) {
        // Only the market is judged here; the verdict is stored so that needs_second_read can tell
        // whether rows of another market got through.
        seen_.note_unnamed(market, keeps);
    } else {
        // Noted before the symbol is compared, so instruments whose rows are rejected still appear
        // in the record.
        seen_.note_named(market, symbol);
        keeps = keeps && (!choice_.symbol || symbol == *choice_.symbol);
    }
    // keeps() answers an identical next row from these fields. Skipping the notes for it loses
    // nothing, as repeating them would not change the record.
    has_last_ = true;
    last_market_ = market;
    last_symbol_.assign(symbol);
    last_keeps_ = keeps;
    return keeps;
}

bool needs_second_read(const InstrumentsSeen& seen, const Instrument& chosen) {
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        const auto market = static_cast<Market>(m);
        // Rows of the chosen market need no check: choose_instrument throws if they could belong
        // to another symbol. With symbol=A alone, SPOT naming A and USD_M_FUTURES naming B, kept
        // rows of USD_M_FUTURES without a symbol give true.
        if (market != chosen.market && seen.unnamed_kept(market)) return true;
    }
    return false;
}

InstrumentChoice instrument_choice(const std::optional<std::string>& market, const std::optional<std::string>& symbol) {
    InstrumentChoice choice;
    choice.symbol = symbol;
    if (!market) return choice;
    for (std::size_t m = 0; m < kMarketCount; ++m) {
        // The spelling must equal market_text exactly: "spot" leaves the market unset and ends in
        // the throw below.
        if (market_text(static_cast<Market>(m)) == *market) choice.market = static_cast<Market>(m);
    }
    if (!choice.market) {
        throw std::invalid_argument("market must be SPOT, USD_M_FUTURES or COIN_M_FUTURES, not '" + *market + "'");
    }
    return choice;
}

// For an instrument without a symbol the choice holds an empty string, not an unset field, so
// matches asks for an empty symbol instead of accepting any.
InstrumentChoice choice_of(const Instrument& instrument) { return {instrument.market, instrument.symbol}; }

}  // namespace tessaline
