// The text-cutting code against plain references: the comma tokeniser in both
// forms (split_csv_line, and split_csv_cells with its vector reused from line
// to line), the header row's names and their hash map (also after a copy),
// the per-file cached column positions (ColumnPlan) against a lookup per row,
// and the file-name parser.
//
// Input: the first line is a header row, every later line a data row; each
// line is also parsed as a file path.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "ingest/column_plan.hpp"
#include "ingest/csv_header.hpp"
#include "ingest/csv_line.hpp"
#include "ingest/csv_name.hpp"

namespace {

using tessaline::fuzz::expect_equal;

// Lines whose cells are also looked up through the column plan (and used as
// header probes); the tokeniser checks run on every line.
constexpr std::size_t kCheckedLines = 8;
constexpr std::size_t kThrowingLines = 1;

std::string joined(const std::vector<std::string>& parts) {
    std::string text = std::to_string(parts.size()) + ":";
    for (const std::string& part : parts) text.append("[").append(part).append("]");
    return text;
}

std::string joined(const std::vector<std::string_view>& parts) {
    return joined(std::vector<std::string>(parts.begin(), parts.end()));
}

// The header's names with the first position of each, in an ordered map (a
// structure of another kind than the header's hash map).
class ReferenceHeader {
public:
    explicit ReferenceHeader(std::string_view row) : names(tessaline::fuzz::reference_header_names(row)) {
        for (std::size_t i = 0; i < names.size(); ++i) first_.emplace(names[i], i);  // keeps the first
    }

    // First position of `name`, or npos.
    std::size_t first_position(std::string_view name) const {
        const auto found = first_.find(std::string(name));
        return found == first_.end() ? tessaline::CSVHeader::npos : found->second;
    }

    std::vector<std::string> names;

private:
    std::map<std::string, std::size_t> first_;
};

std::string header_lookup(const tessaline::CSVHeader& header, std::string_view name) {
    try {
        return std::to_string(header.index_of(name));
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    }
}

std::string reference_lookup(const ReferenceHeader& reference, std::string_view name) {
    const std::size_t position = reference.first_position(name);
    if (position == tessaline::CSVHeader::npos) {
        return tessaline::fuzz::c_string_of("out_of_range: CSVHeader: brak kolumny `" + std::string(name) + "`");
    }
    return std::to_string(position);
}

// A lookup through find() (no exception) and, for the first few names of a
// run, through index_of as well: every index_of of a missing name throws, and
// a throw is slow under the sanitizers.
void check_lookup(const char* what, const ReferenceHeader& reference, const tessaline::CSVHeader& header,
                  std::string_view name, std::size_t& throws_left) {
    const std::size_t expected = reference.first_position(name);
    if (expected != header.find(name)) {
        tessaline::fuzz::disagreement(what, std::to_string(expected), std::to_string(header.find(name)));
    }
    if (expected != tessaline::CSVHeader::npos || throws_left > 0) {
        if (expected == tessaline::CSVHeader::npos) --throws_left;
        expect_equal(what, reference_lookup(reference, name), header_lookup(header, name));
    }
}

void check_header(std::string_view row, const ReferenceHeader& reference, const std::vector<std::string_view>& probes) {
    const std::vector<std::string>& names = reference.names;
    const tessaline::CSVHeader header(row);
    expect_equal("CSVHeader names", joined(names), joined(header.names()));

    const tessaline::CSVHeader copy(header);  // builds its own map over its own names
    tessaline::CSVHeader assigned(std::string_view("x"));
    assigned = copy;
    std::size_t throws_left = 3;
    for (const std::string& name : names) {
        check_lookup("CSVHeader lookup", reference, header, name, throws_left);
        check_lookup("CSVHeader lookup after copy", reference, copy, name, throws_left);
        check_lookup("CSVHeader lookup after assignment", reference, assigned, name, throws_left);
    }
    for (std::string_view probe : probes)
        check_lookup("CSVHeader lookup of a line", reference, header, probe, throws_left);
    for (std::size_t c = 0; c < tessaline::kColumnCount; ++c) {
        const std::string_view name = tessaline::column_name(static_cast<tessaline::Column>(c));
        check_lookup("CSVHeader lookup of a column", reference, header, name, throws_left);
    }
}

// What the plan must give for `column` of a row: the cell at the header's
// position of the name, or the missing-column error, or the short-row error.
// (The known column names hold no NUL, so the messages are whole.)
std::string reference_cell(const ReferenceHeader& reference, const std::vector<std::string>& tokens,
                           std::string_view name) {
    const std::size_t position = reference.first_position(name);
    if (position == tessaline::CSVHeader::npos) {
        return "out_of_range: CSVHeader: brak kolumny `" + std::string(name) + "`";
    }
    if (position >= tokens.size()) return "out_of_range: Row has no cell for column `" + std::string(name) + "`";
    return "= " + tokens[position];
}

std::string plan_cell(const tessaline::ColumnPlan& plan, const tessaline::RowCells& row, tessaline::Column column) {
    try {
        return "= " + std::string(plan.cell(row, column));
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    }
}

// The file-name rules, written out plainly.
std::string reference_csv_name(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    }
    std::string name(path.substr(start));
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".csv") == 0) name.resize(name.size() - 4);
    const auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
    std::string market;
    if (has("usd_m_futures")) {
        market = "1";
    } else if (has("coin_m_futures")) {
        market = "2";
    } else if (has("spot")) {
        market = "0";
    } else {
        return tessaline::fuzz::c_string_of("invalid_argument: Unknown market in CSV name: " + name);
    }
    std::string stream;
    if (has("difference_depth")) {
        stream = "0";
    } else if (has("trade")) {
        stream = "1";
    } else if (has("depth_snapshot")) {
        stream = "2";
    } else {
        return tessaline::fuzz::c_string_of("invalid_argument: Unknown stream type in CSV name: " + name);
    }
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '_') {
            ++tokens;  // the underscore ends a token
        } else if (i + 1 == name.size()) {
            ++tokens;  // text after the last underscore
        }
    }
    if (tokens < 3) return tessaline::fuzz::c_string_of("invalid_argument: CSV name format is incorrect: " + name);
    return market + "/" + stream;
}

std::string actual_csv_name(std::string_view path) {
    try {
        const tessaline::CSVNameInfo info = tessaline::parse_csv_name(path);
        return std::to_string(static_cast<int>(info.market)) + "/" + std::to_string(static_cast<int>(info.stream_type));
    } catch (const std::invalid_argument& error) {
        return std::string("invalid_argument: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t newline = input.find('\n', start);
        lines.push_back(
            input.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }

    const ReferenceHeader reference(lines.front());
    check_header(lines.front(), reference, lines);
    const tessaline::CSVHeader header(lines.front());
    const tessaline::ColumnPlan plan(header);

    std::vector<std::string_view> cells;  // reused from line to line, as the readers do
    tessaline::RowCells row;
    std::size_t checked = 0;
    for (std::string_view line : lines) {
        const std::vector<std::string> tokens = tessaline::fuzz::reference_tokens(line);
        expect_equal("split_csv_line", joined(tokens), joined(tessaline::split_csv_line(line)));
        tessaline::split_csv_cells(line, cells);
        expect_equal("split_csv_cells", joined(tokens), joined(cells));
        plan.pick(line, row);
        for (std::size_t c = 0; c < tessaline::kColumnCount && checked < kCheckedLines; ++c) {
            const auto column = static_cast<tessaline::Column>(c);
            const std::string expected = reference_cell(reference, tokens, tessaline::column_name(column));
            // A missing cell throws; those are checked on the first lines only.
            if (checked >= kThrowingLines && expected.rfind("= ", 0) != 0) continue;
            expect_equal("ColumnPlan::cell", expected, plan_cell(plan, row, column));
        }
        if (checked++ < kCheckedLines) {
            expect_equal("parse_csv_name", reference_csv_name(line), actual_csv_name(line));
        }
    }
    return 0;
}
