// Lines of a file read in large blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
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

// Each view is copied into a string of its own, so the result does not depend on the reader, which
// is destroyed on return. An empty file gives an empty list, while a file of one line feed gives a
// list with one empty string.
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
    // Only the carriage return directly before the cut is dropped: "a\r\r\n" keeps its first one,
    // and those inside or at the start of a line stay. Contents with a zero byte need the s
    // suffix, since a plain literal would end at that byte.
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
    // The edges run from 64 KiB to 8 MiB, doubling each turn.
    for (std::size_t edge = std::size_t{1} << 16; edge <= (std::size_t{1} << 23); edge <<= 1) {
        // For the first edge, 65536, the length is 65535: the carriage return is byte 65535 and
        // the line feed byte 65536. The short line then brings offset to 65543, so the next length
        // is 131072 - 65543 - 1 = 65528. The offset stays 7 bytes past the last edge, so this
        // unsigned subtraction cannot wrap.
        const std::size_t length = edge - offset - 1;  // its '\r' lands just before the edge
        // Two lines are added per turn, so the fill letters go a, c, e and so on; bytes taken from
        // another long line would show up as a mismatch.
        expected.push_back(std::string(length, static_cast<char>('a' + expected.size() % 26)));
        content += expected.back() + "\r\n";
        offset += length + 2;
        expected.push_back("short");
        content += "short\n";
        offset += 6;
    }
    // The last line ends in a carriage return without a line feed, and that return is still
    // dropped.
    expected.push_back(std::string(5'000'000, 'z') + ",x");
    content += expected.back() + "\r";
    const TempFile file("long.csv", content);
    const Lines lines = read_lines(file.path());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which can be
        // megabytes long.
        EXPECT_TRUE(lines[i] == expected[i]) << "line " << i << " of length " << lines[i].size();
    }
}

// A line too long shows as its kept start after a "!".
std::string flagged(std::string_view kept) { return std::string(1, '!').append(kept); }

TEST(IngestLineReader, ALineOverTheBoundIsCutFlaggedAndSkipped) {
    const std::string endless(kMaxLineBytes + 3, 'x');
    const std::string kept = flagged(std::string_view(endless).substr(0, kLongLineKeptBytes));
    const struct {
        std::string content;
        Lines lines;
    } cases[] = {
        {"a\n" + endless + "\nb\n", {"a", kept, "b"}},
        {endless + "\r\nb", {kept, "b"}},
        {"a\n" + endless, {"a", kept}},                                               // to the end of the file
        {std::string(kMaxLineBytes, 'y') + "\n", {std::string(kMaxLineBytes, 'y')}},  // at the bound: whole
    };
    for (const auto& c : cases) {
        const TempFile file("endless.csv", c.content);
        // The reader is used directly, because line_too_long has to be asked after each call to
        // next, while that line is the current one.
        LineReader reader(file.path());
        Lines lines;
        std::string_view line;
        while (reader.next(line)) lines.push_back(reader.line_too_long() ? flagged(line) : std::string(line));
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i] == c.lines[i])
                << "line " << i << ": " << lines[i].size() << " " << lines[i].substr(0, 5);
        }
    }
}

TEST(IngestLineReader, AByteOrderMarkIsSkippedOnlyWhenAsked) {
    const TempFile file("bom.csv", "\xEF\xBB\xBFh\nr\n");
    LineReader reader(file.path());
    reader.skip_byte_order_mark();
    std::string_view line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "h");
    // The offset counts from the start of the file, so the three skipped bytes are included.
    EXPECT_EQ(reader.line_start(), 3u);
    // A second reader that was not asked to skip keeps the mark as part of the first line.
    EXPECT_EQ(read_lines(file.path()), (Lines{"\xEF\xBB\xBFh", "r"}));
}

// A file of numbered lines, each kLineBytes long with its line feed.
constexpr std::size_t kLineBytes = 100;
std::string numbered_lines(std::size_t count) {
    std::string content;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = std::to_string(i);
        line.resize(kLineBytes - 1, '.');
        content += line + '\n';
    }
    return content;
}

TEST(IngestLineReader, AFileThatShrinksWhileReadEndsTruncatedWithoutItsCutLine) {
    const std::size_t count = 100'000;  // 10 MB: several blocks
    const std::uint64_t cut = 60'000 * kLineBytes + 40;
    for (const bool part : {false, true}) {
        const TempFile file("shrinks.csv", numbered_lines(count));
        // Declared before piece, so it is destroyed after the reader that was built from it.
        LineReader whole(file.path());
        std::unique_ptr<LineReader> piece;
        if (part) piece = std::make_unique<LineReader>(whole, 10 * kLineBytes, count * kLineBytes);
        LineReader& reader = part ? *piece : whole;
        std::string_view line;
        // One line is read first, so the file shrinks while the reading is under way.
        ASSERT_TRUE(reader.next(line));
        ASSERT_EQ(::truncate(file.path().c_str(), static_cast<off_t>(cut)), 0);
        std::string last;
        while (reader.next(line)) last = line;
        // The dot after the digits shows that the number ends there.
        EXPECT_EQ(last.substr(0, 6), "59999.") << "the line cut in two is dropped";
        EXPECT_EQ(reader.damage(), StreamDamage::Truncated);
        EXPECT_TRUE(reader.ended_early());
    }
    // A file read whole, or grown while read, is no truncated one.
    const TempFile file("grows.csv", numbered_lines(10));
    LineReader reader(file.path());
    // The temporary stream is closed at the end of this statement, so the added line is in the
    // file before the first read.
    std::ofstream(file.path(), std::ios::app) << "more\n";
    Lines lines;
    std::string_view line;
    while (reader.next(line)) lines.emplace_back(line);
    EXPECT_EQ(lines.back(), "more");
    EXPECT_EQ(reader.damage(), StreamDamage::None);
}

TEST(IngestLineReader, PathsThatCannotBeOpenedFailWithThePathAsPassed) {
    const std::string missing = testing::TempDir() + "no such dir/\xC5\xBC\xC3\xB3\xC5\x82w.csv";
    const std::string directory = testing::TempDir();
    // With the empty path the expected message simply ends after the colon and space.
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
