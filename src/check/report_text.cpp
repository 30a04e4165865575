/*
 * Renders a finished check report as text, appending everything to a single string through a small
 * stream-like writer. The top-level function writes the file's summary, damage, file findings and
 * bad-row examples, then hands each symbol to a block writer, which ends by asking for that
 * symbol's findings. Numbers go through a wrapper that decides between grouped and plain digits.
 * Rows put their line break in front, so the result has no newline of its own at the end. Nothing
 * is recomputed from the recording: the counts, examples and verdicts come from the report
 * structs.
 */
#include "check/report_text.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tessaline {

namespace {

// A whole number as text: with a comma between groups of three digits
// ("1,234,567"), or plain; an empty optional as "None".
template <class Integer>
struct Number {
    std::optional<Integer> value;
    bool grouped = true;
};

// An optional argument picks the overload below, the more specialised of the two, so Integer is
// deduced as the number type and not as the optional itself.
template <class Integer>
Number<Integer> grouped(Integer value) {
    return {value, true};
}
template <class Integer>
Number<Integer> grouped(const std::optional<Integer>& value) {
    return {value, true};
}
template <class Integer>
Number<Integer> plain(Integer value) {
    return {value, false};
}
template <class Integer>
Number<Integer> plain(const std::optional<Integer>& value) {
    return {value, false};
}

// The text is appended to one string as it goes: a file of many symbols
// gives many lines, and no line is built apart first.
class Text {
public:
    // Keeps a reference, so the string must outlive the writer; text already in it stays and new
    // text follows.
    explicit Text(std::string& out) : out_(out) {}

    Text& operator<<(std::string_view text) {
        out_ += text;
        return *this;
    }
    Text& operator<<(const char* text) { return *this << std::string_view(text); }

    template <class Integer>
    Text& operator<<(const Number<Integer>& number) {
        if (!number.value) return *this << "None";
        // 32 characters hold any 64-bit value (at most 20, sign included), which is why the error
        // code of to_chars isn't looked at.
        char digits[32];
        const char* const end = std::to_chars(digits, digits + sizeof digits, *number.value).ptr;
        const std::string_view text(digits, static_cast<std::size_t>(end - digits));
        if (!number.grouped) return *this << text;
        // The sign is written apart and left out of the count; otherwise -123456 would count seven
        // characters and come out as "-,123,456".
        const std::size_t sign = text.front() == '-' ? 1 : 0;
        out_ += text.substr(0, sign);
        const std::size_t count = text.size() - sign;
        for (std::size_t i = 0; i < count; ++i) {
            // A comma goes in wherever a multiple of three digits is still to come: 1234567 has
            // seven, so commas fall before index 1 (six left) and index 4 (three left), giving
            // "1,234,567".
            if (i != 0 && (count - i) % 3 == 0) out_ += ',';
            out_ += text[sign + i];
        }
        return *this;
    }

    // A new line: "<text>".
    Text& line() { return *this << "\n"; }

    // "  <label, 12 wide> ", a row of a symbol's block.
    Text& row(std::string_view label) { return labelled(label, 13); }

    // "  <label, 12 wide>", a row of the file's own lines.
    Text& file_row(std::string_view label) { return labelled(label, 12); }

    // The values shown (lines), then ", ..." when there are more than those.
    template <class Values, class Get>
    Text& lines(const Values& values, std::uint64_t count, Get get) {
        bool first = true;
        // Values are written plain, so the commas in the list only separate entries.
        for (const auto& value : values) {
            if (!first) *this << ", ";
            *this << plain(get(value));
            first = false;
        }
        // `count` is the whole number of findings while `values` holds just the kept examples: 25
        // findings with 10 kept end in ", ...", 10 with 10 kept do not.
        if (count > values.size()) *this << ", ...";
        return *this;
    }

    Text& lines(const std::vector<std::uint64_t>& values, std::uint64_t count) {
        return lines(values, count, [](std::uint64_t line) { return line; });
    }

private:
    // An empty label is padded to the full width, which lines continuation rows up under the text
    // of the row above. A label as long as the width or longer gets no padding, so its text would
    // follow directly.
    Text& labelled(std::string_view label, std::size_t width) {
        out_ += "\n  ";
        out_ += label;
        if (label.size() < width) out_.append(width - label.size(), ' ');
        return *this;
    }

    std::string& out_;
};

std::uint64_t line_of(const LineValue& example) noexcept { return example.line; }

// The first `characters` characters of UTF-8 text (a byte that starts no
// character counts as one, as it reads as one replacement character).
std::string_view first_characters(std::string_view text, std::size_t characters) {
    // `at` counts bytes and `taken` characters. With a limit of 2, the bytes 61 C3 A9 62 move `at`
    // to 1 and then 3, so the cut never splits the two-byte character.
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < characters && at < text.size(); ++taken) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        // A lead byte only promises a length. If the text ends early, as it can where a row was
        // cut by bytes, or a following byte isn't 10xxxxxx, just the lead is taken and the next
        // byte is judged afresh.
        for (std::size_t i = 1; i < length; ++i) {
            if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
                length = 1;
                break;
            }
        }
        at += length;
    }
    return text.substr(0, at);
}

void symbol_text(const SymbolReport& s, Text& out) {
    const RowCounts& r = s.rows;
    const UpdateIds& ids = s.update_ids;
    const TimeChecks& t = s.time;
    const TradeChecks& tr = s.trades;
    const BookHealth& b = s.book;
    // Both branches give a view, so a named symbol is written without copying its string.
    out.line() << market_text(s.market) << " " << (s.symbol.empty() ? std::string_view("(no symbol)") : s.symbol)
               << ": " << (s.clean() ? "clean" : "FINDINGS");
    out.row("rows") << grouped(r.snapshot_levels) << " snapshot levels, " << grouped(r.depth_update_rows)
                    << " depth-update rows in " << grouped(r.depth_messages) << " messages, " << grouped(r.trades)
                    << " trades";
    if (ids.breaks() == 0) {
        out.row("update ids") << "continuous";
    } else {
        out.row("update ids") << grouped(ids.gaps) << " gaps";
        // Gaps can exist with no missing ids counted, as not every market's rule tells the number;
        // the bracket is then left out.
        if (ids.ids_missing != 0) out << " (" << grouped(ids.ids_missing) << " ids missing)";
        out << ", " << grouped(ids.overlaps) << " overlaps, " << grouped(ids.repeated) << " repeated, "
            << grouped(ids.out_of_order) << " out of order, " << grouped(ids.inverted) << " inverted";
        for (const UpdateIdFinding& e : ids.examples) {
            out.row("") << "line " << plain(e.line) << ": " << update_id_break_name(e.kind) << ", expected "
                        << plain(e.expected) << ", found " << plain(e.found);
            if (e.missing) out << ", " << grouped(*e.missing) << " missing";
        }
    }
    const Snapshots& snaps = s.snapshots;
    out.row("snapshots") << grouped(snaps.count);
    if (snaps.count != 0) {
        out << " at line ";
        out.lines(snaps.lines, snaps.count);
    }
    out << "; " << grouped(snaps.messages_before_first) << " depth messages before the first";
    if (t.steps_back != 0) {
        out.row("time") << "TimestampOfReceive steps back " << grouped(t.steps_back) << "x (largest "
                        << grouped(t.largest_step_back) << "; line ";
        out.lines(t.step_back_examples, t.steps_back, line_of) << ")";
    } else {
        out.row("time") << "TimestampOfReceive never steps back";
    }
    // The delay figures are optionals that exist only with samples; without this test they would
    // print as "None".
    if (t.delay_samples != 0) {
        out.row("") << "receive - event time: min " << grouped(t.delay_min) << ", median " << grouped(t.delay_median)
                    << ", p99 " << grouped(t.delay_p99) << ", max " << grouped(t.delay_max) << " ("
                    << grouped(t.delay_samples) << " samples)";
    }
    if (t.longest_silence_line) {
        out.row("") << "longest silence " << grouped(t.longest_silence) << ", ending at line "
                    << plain(t.longest_silence_line);
    }
    // Jumps are shown but don't count against clean(): a symbol with 3 jumps and no repeats can
    // still be headed "clean".
    if (tr.repeats != 0 || tr.jumps != 0) {
        out.row("trades") << grouped(tr.repeats) << " repeated ids";
        if (tr.repeats != 0) {
            out << " (line ";
            out.lines(tr.repeat_examples, tr.repeats, line_of) << ")";
        }
        out << ", " << grouped(tr.jumps) << " jumps (" << grouped(tr.ids_missing) << " ids missing)";
    } else {
        out.row("trades") << "ids run on without repeats or jumps";
    }
    out.row("book") << "best bid >= best ask after " << grouped(b.crossed_inside_message) << " rows inside messages, "
                    << grouped(b.crossed_at_message_end) << " at message ends";
    if (b.crossed_at_message_end != 0) {
        out << " (line ";
        out.lines(b.crossed_at_message_end_lines, b.crossed_at_message_end) << ")";
    }
    // A stretch of length 0 has no start line, so the length is tested before the line is written.
    if (b.longest_crossed.length != 0) {
        out.row("") << "longest crossed stretch " << grouped(b.longest_crossed.length) << " rows from line "
                    << plain(b.longest_crossed.start_line);
    }
    if (b.empty_side_message_ends != 0) {
        out.row("") << "a side empty after " << grouped(b.empty_side_message_ends) << " messages (longest "
                    << grouped(b.longest_empty_side.length) << " from line " << plain(b.longest_empty_side.start_line)
                    << ")";
    }
    // Adds nothing for a clean symbol, as the list is then empty.
    for (const std::string& finding : symbol_findings(s)) out.row("finding") << finding;
}

}  // namespace

std::vector<std::string> symbol_findings(const SymbolReport& symbol) {
    const UpdateIds& ids = symbol.update_ids;
    // These eight counts are the ones SymbolReport::clean() tests, the first five being the parts
    // of breaks(). Keep the two in step: a condition added only to clean() would give a "FINDINGS"
    // heading with no finding row to explain it.
    const std::pair<std::uint64_t, const char*> counts[] = {
        {ids.gaps, "update-id gaps"},
        {ids.overlaps, "update-id overlaps"},
        {ids.repeated, "repeated messages"},
        {ids.out_of_order, "messages out of order"},
        {ids.inverted, "messages with FirstUpdateId > FinalUpdateId"},
        {symbol.time.steps_back, "TimestampOfReceive steps back"},
        {symbol.book.crossed_at_message_end, "crossed or locked book at message ends"},
        {symbol.trades.repeats, "repeated trade ids"},
    };
    std::vector<std::string> found;
    for (const auto& [count, what] : counts) {
        if (count == 0) continue;
        std::string finding;
        Text(finding) << grouped(count) << " " << what;
        found.push_back(std::move(finding));
    }
    return found;
}

std::string report_text(const RecordingReport& report) {
    std::string text;
    // An estimate that saves regrowth with many symbols, not a limit; longer text still fits.
    text.reserve(1024 + report.symbols.size() * 480);
    Text out(text);
    // Starts without a line break because the caller puts the path in front on the same line.
    out << grouped(report.rows) << " rows, " << grouped(report.bad_rows) << " that do not decode, "
        << plain(report.symbols.size()) << " market/symbol" << (report.symbols.size() != 1 ? "s" : "") << ": "
        << (report.clean() ? "clean" : "FINDINGS");
    if (report.stream_damage) out.file_row("damaged") << *report.stream_damage;
    for (const std::string& finding : report.file_findings) out.file_row("finding") << finding;
    // Only the kept examples are listed; the full number of bad rows stands in the first line.
    for (const BadRow& bad : report.bad_row_examples) {
        out.file_row("bad row") << "line " << plain(bad.line) << ": " << bad.message << " ("
                                << first_characters(bad.text, 60) << ")";
    }
    for (const SymbolReport& symbol : report.symbols) symbol_text(symbol, out);
    return text;
}

}  // namespace tessaline
