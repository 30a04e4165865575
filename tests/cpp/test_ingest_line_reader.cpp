// Lines of a file read in large blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/line_reader.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;

using namespace std::string_literals;
using Lines = std::vector<std::string>;

Lines read_lines(const std::string& path) {
    LineReader reader(path);
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    EXPECT_FALSE(reader.next(line)) << "the end of the file stays the end";
    return lines;
}

struct Case {
    std::string content;
    Lines lines;
};

TEST(IngestLineReader, CutsAtLineFeedsAndDropsOneCarriageReturnBeforeThem) {
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\n", {""}},
        {"\n\n", {"", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb\r", {"a", "b"}},  // a last line without a line feed
        {"\r", {""}},
        {"\r\n", {""}},
        {"a\r\r\n", {"a\r"}},
        {"a\rb\n", {"a\rb"}},
        {"\ra\n", {"\ra"}},
        {"a\0b\n\0\n"s, {"a\0b"s, "\0"s}},
        {"\xEF\xBB\xBFh\n\xFF\n", {"\xEF\xBB\xBFh", "\xFF"}},
    };
    for (const Case& c : cases) {
        const TempFile file("lines.csv", c.content);
        EXPECT_EQ(read_lines(file.path()), c.lines) << "content: " << c.content;
    }
}

TEST(IngestLineReader, LinesLongerThanABlockAndAcrossBlockEdges) {
    // Lines around every power-of-two size that a block might have, a
    // carriage return and its line feed on both sides of such an edge, and a
    // line of several megabytes.
    Lines expected;
    std::string content;
    std::size_t offset = 0;
    for (std::size_t edge = std::size_t{1} << 16; edge <= (std::size_t{1} << 23); edge <<= 1) {
        const std::size_t length = edge - offset - 1;  // its '\r' lands just before the edge
        expected.push_back(std::string(length, static_cast<char>('a' + expected.size() % 26)));
        content += expected.back() + "\r\n";
        offset += length + 2;
        expected.push_back("short");
        content += "short\n";
        offset += 6;
    }
    expected.push_back(std::string(5'000'000, 'z') + ",x");
    content += expected.back() + "\r";
    const TempFile file("long.csv", content);
    const Lines lines = read_lines(file.path());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i] == expected[i]) << "line " << i << " of length " << lines[i].size();
    }
}

TEST(IngestLineReader, PathsThatCannotBeOpenedFailWithThePathAsPassed) {
    const std::string missing = testing::TempDir() + "no such dir/\xC5\xBC\xC3\xB3\xC5\x82w.csv";
    const std::string directory = testing::TempDir();
    for (const std::string& path : {missing, directory, std::string()}) {
        try {
            LineReader reader(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Nie można otworzyć pliku: " + path);
        }
    }
}

}  // namespace
}  // namespace tessaline
