#include "check/report_text.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tessaline {

namespace {

// A whole number with a comma between groups of three digits ("1,234,567").
template <class Integer>
std::string grouped(Integer value) {
    const std::string digits = std::to_string(value);
    const std::size_t sign = digits.front() == '-' ? 1 : 0;
    std::string out = digits.substr(0, sign);
    const std::size_t count = digits.size() - sign;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0 && (count - i) % 3 == 0) out += ',';
        out += digits[sign + i];
    }
    return out;
}

template <class Integer>
std::string plain(Integer value) {
    return std::to_string(value);
}

template <class Integer>
std::string plain(const std::optional<Integer>& value) {
    return value ? std::to_string(*value) : std::string("None");
}

template <class Integer>
std::string grouped(const std::optional<Integer>& value) {
    return value ? grouped(*value) : std::string("None");
}

// The values shown, then ", ..." when there are more than those.
template <class Values, class Get>
std::string lines_of(const Values& values, std::uint64_t count, Get get) {
    std::string out;
    for (const auto& value : values) {
        if (!out.empty()) out += ", ";
        out += std::to_string(get(value));
    }
    if (count > values.size()) out += ", ...";
    return out;
}

std::string lines_of(const std::vector<std::uint64_t>& values, std::uint64_t count) {
    return lines_of(values, count, [](std::uint64_t line) { return line; });
}

// The first `characters` characters of UTF-8 text (a byte that starts no
// character counts as one, as it reads as one replacement character).
std::string_view first_characters(std::string_view text, std::size_t characters) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < characters && at < text.size(); ++taken) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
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

class Lines {
public:
    explicit Lines(std::string& out) : out_(out) {}

    void line(std::string_view text) {
        out_ += '\n';
        out_ += text;
    }

    // "  <label, 12 wide> <text>", in a symbol's block.
    void row(std::string_view label, std::string_view text) { labelled(label, 13, text); }

    // "  <label, 12 wide><text>", on the file's own lines.
    void file_row(std::string_view label, std::string_view text) { labelled(label, 12, text); }

private:
    void labelled(std::string_view label, std::size_t width, std::string_view text) {
        out_ += "\n  ";
        out_ += label;
        if (label.size() < width) out_.append(width - label.size(), ' ');
        out_ += text;
    }

    std::string& out_;
};

void symbol_text(const SymbolReport& s, std::string& out) {
    const RowCounts& r = s.rows;
    const UpdateIds& ids = s.update_ids;
    const TimeChecks& t = s.time;
    const TradeChecks& tr = s.trades;
    const BookHealth& b = s.book;
    Lines lines(out);
    lines.line(std::string(market_text(s.market)) + " " + (s.symbol.empty() ? std::string("(no symbol)") : s.symbol) +
               ": " + (s.clean() ? "clean" : "FINDINGS"));
    lines.row("rows", grouped(r.snapshot_levels) + " snapshot levels, " + grouped(r.depth_update_rows) +
                          " depth-update rows in " + grouped(r.depth_messages) + " messages, " + grouped(r.trades) +
                          " trades");
    if (ids.breaks() == 0) {
        lines.row("update ids", "continuous");
    } else {
        std::string gaps = grouped(ids.gaps) + " gaps";
        if (ids.ids_missing != 0) gaps += " (" + grouped(ids.ids_missing) + " ids missing)";
        lines.row("update ids", gaps + ", " + grouped(ids.overlaps) + " overlaps, " + grouped(ids.repeated) +
                                    " repeated, " + grouped(ids.out_of_order) + " out of order, " +
                                    grouped(ids.inverted) + " inverted");
        for (const UpdateIdFinding& e : ids.examples) {
            const std::string missing = e.missing ? ", " + grouped(*e.missing) + " missing" : std::string();
            lines.row("", "line " + plain(e.line) + ": " + std::string(update_id_break_name(e.kind)) + ", expected " +
                              plain(e.expected) + ", found " + plain(e.found) + missing);
        }
    }
    const Snapshots& snaps = s.snapshots;
    const std::string where = snaps.count != 0 ? " at line " + lines_of(snaps.lines, snaps.count) : std::string();
    lines.row("snapshots", grouped(snaps.count) + where + "; " + grouped(snaps.messages_before_first) +
                               " depth messages before the first");
    if (t.steps_back != 0) {
        const std::string examples =
            lines_of(t.step_back_examples, t.steps_back, [](const LineValue& e) { return e.line; });
        lines.row("time", "TimestampOfReceive steps back " + grouped(t.steps_back) + "x (largest " +
                              grouped(t.largest_step_back) + "; line " + examples + ")");
    } else {
        lines.row("time", "TimestampOfReceive never steps back");
    }
    if (t.delay_samples != 0) {
        lines.row("", "receive - event time: min " + grouped(t.delay_min) + ", median " + grouped(t.delay_median) +
                          ", p99 " + grouped(t.delay_p99) + ", max " + grouped(t.delay_max) + " (" +
                          grouped(t.delay_samples) + " samples)");
    }
    if (t.longest_silence_line) {
        lines.row("", "longest silence " + grouped(t.longest_silence) + ", ending at line " +
                          plain(t.longest_silence_line));
    }
    if (tr.repeats != 0 || tr.jumps != 0) {
        std::string repeats = grouped(tr.repeats) + " repeated ids";
        if (tr.repeats != 0) {
            repeats += " (line " + lines_of(tr.repeat_examples, tr.repeats, [](const LineValue& e) { return e.line; }) +
                       ")";
        }
        lines.row("trades", repeats + ", " + grouped(tr.jumps) + " jumps (" + grouped(tr.ids_missing) + " ids missing)");
    } else {
        lines.row("trades", "ids run on without repeats or jumps");
    }
    std::string crossed = "best bid >= best ask after " + grouped(b.crossed_inside_message) +
                          " rows inside messages, " + grouped(b.crossed_at_message_end) + " at message ends";
    if (b.crossed_at_message_end != 0) {
        crossed += " (line " + lines_of(b.crossed_at_message_end_lines, b.crossed_at_message_end) + ")";
    }
    lines.row("book", crossed);
    if (b.longest_crossed.length != 0) {
        lines.row("", "longest crossed stretch " + grouped(b.longest_crossed.length) + " rows from line " +
                          plain(b.longest_crossed.start_line));
    }
    if (b.empty_side_message_ends != 0) {
        lines.row("", "a side empty after " + grouped(b.empty_side_message_ends) + " messages (longest " +
                          grouped(b.longest_empty_side.length) + " from line " +
                          plain(b.longest_empty_side.start_line) + ")");
    }
    for (const std::string& finding : symbol_findings(s)) lines.row("finding", finding);
}

}  // namespace

std::vector<std::string> symbol_findings(const SymbolReport& symbol) {
    const UpdateIds& ids = symbol.update_ids;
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
        if (count != 0) found.push_back(grouped(count) + " " + what);
    }
    return found;
}

std::string report_text(const RecordingReport& report) {
    std::string out = grouped(report.rows) + " rows, " + grouped(report.bad_rows) + " that do not decode, " +
                      std::to_string(report.symbols.size()) + " market/symbol" +
                      (report.symbols.size() != 1 ? "s" : "") + ": " + (report.clean() ? "clean" : "FINDINGS");
    Lines lines(out);
    if (report.stream_damage) lines.file_row("damaged", *report.stream_damage);
    for (const std::string& finding : report.file_findings) lines.file_row("finding", finding);
    for (const BadRow& bad : report.bad_row_examples) {
        lines.file_row("bad row", "line " + plain(bad.line) + ": " + bad.message + " (" +
                                 std::string(first_characters(bad.text, 60)) + ")");
    }
    out.reserve(out.size() + report.symbols.size() * 600);
    for (const SymbolReport& symbol : report.symbols) symbol_text(symbol, out);
    return out;
}

}  // namespace tessaline
