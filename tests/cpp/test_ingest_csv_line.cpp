// Cutting a line at commas.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
    EXPECT_EQ(cells[1].data(), first.data() + 2);
    EXPECT_EQ(cells[2], "333");

    split_csv_cells("x,", cells);  // nothing of the longer line is left over
    EXPECT_EQ(cells, (std::vector<std::string_view>{"x"}));
    split_csv_cells("", cells);
    EXPECT_TRUE(cells.empty());
}

TEST(IngestCsvLine, LongLineWithAMillionCommas) {
    std::string line;
    for (int i = 0; i < 1000000; ++i) line += "7,";
    line += "last";
    std::vector<std::string_view> cells;
    split_csv_cells(line, cells);
    ASSERT_EQ(cells.size(), 1000001u);
    EXPECT_EQ(cells[999999], "7");
    EXPECT_EQ(cells.back(), "last");
}

}  // namespace
}  // namespace tessaline
