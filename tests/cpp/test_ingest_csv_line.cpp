// Cutting a line at commas.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/column_plan.hpp"
#include "ingest/csv_line.hpp"

namespace tessaline {
namespace {

using namespace std::string_view_literals;
using Tokens = std::vector<std::string>;

struct LineCase {
    std::string_view line;
    Tokens tokens;
};

TEST(IngestCsvLine, CutsAtEveryCommaButATrailingOne) {
    // A comma at the very end opens no cell: "a,b," gives two cells, but "a,b,," gives three, the
    // third empty, and an empty line gives none. Quotes and blanks are plain bytes, so a quoted
    // comma still cuts.
    const LineCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,b,", {"a", "b"}},
        {"a,b,,", {"a", "b", ""}},
        {",", {""}},
        {",,", {"", ""}},
        {",a", {"", "a"}},
        {"a,,b", {"a", "", "b"}},
        {" a , b ", {" a ", " b "}},
        {"\"x,y\",z", {"\"x", "y\"", "z"}},
        {"a\r,b\t", {"a\r", "b\t"}},
        {"a\0b,\0"sv, {std::string("a\0b", 3), std::string("\0", 1)}},
        {"\xFF\xFE,\xC3", {"\xFF\xFE", "\xC3"}},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(split_csv_line(c.line), c.tokens) << c.line;
    }
}

TEST(IngestCsvLine, CellsAreViewsOfTheLineAndTheVectorIsReused) {
    std::vector<std::string_view> cells;
    const std::string_view first = "1,22,333";
    split_csv_cells(first, cells);
    ASSERT_EQ(cells.size(), 3u);
    // Cell 1 starts two bytes into the line, after "1,". The pointers lead into the line itself,
    // so a caller has to keep the line alive while it uses the cells.
    EXPECT_EQ(cells[1].data(), first.data() + 2);
    EXPECT_EQ(cells[2], "333");

    split_csv_cells("x,", cells);  // nothing of the longer line is left over
    EXPECT_EQ(cells, (std::vector<std::string_view>{"x"}));
    split_csv_cells("", cells);
    EXPECT_TRUE(cells.empty());
}

// The definition, one byte at a time, to check the block-wise splitter against.
std::vector<std::string_view> cut_bytewise(std::string_view line) {
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ',') {
            cells.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last comma is a cell unless it is empty. In "a,b,," the third comma leaves
    // start at 5, the size, so no fourth cell is added; the same test makes an empty line give no
    // cells.
    if (start < line.size()) cells.push_back(line.substr(start));
    return cells;
}

TEST(IngestCsvLine, CommasAtEveryOffsetOfLongerLines) {
    // Lines of up to 80 bytes, commas placed at random, so that cells start
    // and end on both sides of every 16-byte block edge.
    std::mt19937 random(7);
    // Shared by all rounds, so cells left over from a longer line would also show.
    std::vector<std::string_view> cells;
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 81, 'a');
        for (char& c : line) {
            const unsigned kind = random() % 4;
            c = kind == 0 ? ',' : kind == 1 ? '\0' : static_cast<char>('a' + random() % 26);
        }
        split_csv_cells(line, cells);
        ASSERT_EQ(cells, cut_bytewise(line)) << line;
    }
}

// Random lines against the definition: the splitter kept to its first cells,
// and the header-mapped plan's picks, whose header puts the known columns at
// scattered positions (a repeated name counts at its first one).
TEST(IngestCsvLine, KeptCellsAndPickedCellsAreThoseOfTheWholeCut) {
    // Price stands at positions 2 and 11, and the first one counts. StreamType at 24 lies beyond
    // the end of shorter lines, which gives rows both with and without that cell.
    const ColumnPlan plan(",,Price,x,Quantity,,,,,,IsAsk,Price,,,,,,,,,,,,,StreamType,");
    const std::pair<Column, std::size_t> picked[] = {
        {Column::Price, 2}, {Column::Quantity, 4}, {Column::IsAsk, 10}, {Column::StreamType, 24}};
    std::mt19937 random(11);
    std::vector<std::string_view> cells;
    RowCells row;
    for (int round = 0; round < 20000; ++round) {
        std::string line(random() % 81, 'a');
        for (char& c : line) c = random() % 3 == 0 ? ',' : static_cast<char>('a' + random() % 26);
        const std::vector<std::string_view> whole = cut_bytewise(line);
        // From 0 to 29 cells, so the limit can fall below or above the number of cells in the
        // line; min covers the second case.
        const std::size_t kept = random() % 30;
        split_csv_cells(line, cells, kept);
        ASSERT_EQ(cells, std::vector<std::string_view>(whole.begin(), whole.begin() + std::min(kept, whole.size())))
            << line;
        plan.pick(line, row);
        for (const auto& [column, position] : picked) {
            if (position < whole.size()) {
                ASSERT_EQ(plan.cell(row, column), whole[position]) << line;
                // Comparing the addresses tells an empty cell at the right position from an empty
                // cell elsewhere in the line, which equal text cannot.
                ASSERT_EQ(plan.cell(row, column).data(), whole[position].data()) << line;
            } else {
                EXPECT_THROW(static_cast<void>(plan.cell(row, column)), std::out_of_range) << line;
            }
        }
        // Building the plan and picking a row succeed without Market; the error comes when that
        // cell is asked for, whatever the row's length.
        try {
            static_cast<void>(plan.cell(row, Column::Market));
            ADD_FAILURE() << "a column the header lacks";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "CSVHeader: brak kolumny `Market`");
        }
    }
}

TEST(IngestCsvLine, LongLineWithAMillionCommas) {
    std::string line;
    for (int i = 0; i < 1000000; ++i) line += "7,";
    line += "last";
    std::vector<std::string_view> cells;
    split_csv_cells(line, cells);
    // A million times "7," plus "last": cell 999999 is the final 7, followed by one more cell.
    ASSERT_EQ(cells.size(), 1000001u);
    EXPECT_EQ(cells[999999], "7");
    EXPECT_EQ(cells.back(), "last");
}

}  // namespace
}  // namespace tessaline
