// gzip and Zstandard files read as the text they hold: the same lines and
// rows as the plain file, whatever the members, frames and block edges; a
// damaged stream keeps its whole lines before the damage and says so.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compression.hpp"
#include "ingest/decompressing_source.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/positional_loader.hpp"
#include "ingest/stream_format.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::Codec;
using test_support::compressed;
using test_support::compressed_in_pieces;
using test_support::TempFile;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// Compresses known text, reads it back through DecompressingSource, LineReader or the loaders, and
// compares the result with the text itself. read_back collects what a LineReader yields together
// with the damage it reports, while lines_of splits the plain text independently and so supplies
// the expected lines. Sound streams must give equal lines and no damage, whatever their pieces and
// read sizes. Streams that are cut, altered or followed by garbage must report damage, and the
// tests then check how much of the text was kept. Most tests run for both codecs.
struct ReadBack {
    Lines lines;
    StreamDamage damage;
};

// Drains the reader before asking for damage, since a fault may lie anywhere up to the last byte
// of the stream. Lines are copied into strings so that the result outlives the reader.
ReadBack read_back(const std::string& path) {
    LineReader reader(path);
    ReadBack back{{}, StreamDamage::None};
    std::string_view line;
    while (reader.next(line)) back.lines.emplace_back(line);
    EXPECT_FALSE(reader.next(line)) << "the end of the stream stays the end";
    back.damage = reader.damage();
    return back;
}

// A line feed ends a line and one carriage return before it is dropped. A last line without a line
// feed still counts, while a final line feed adds no empty line: "a\r\nb" and "a\nb\n" both give a
// and b. A carriage return at the very end of the text is dropped too.
Lines lines_of(std::string_view text) {
    Lines lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // When no line feed was found this goes one past the size, which ends the loop.
        from = end + 1;
    }
    return lines;
}

// Lines of every length around the 1 MiB blocks of decompressed text, one
// longer than several blocks, carriage returns on both sides of an edge.
std::string text_across_blocks() {
    // The first line is 10 characters, then the carriage return at offset 10 and the line feed at
    // 11. The cut offsets in the test of several pieces rely on this.
    std::string text = "header,a,b\r\n";
    for (int row = 0; text.size() < (std::size_t{3} << 20); ++row) {
        text += std::to_string(row) + "," + std::string(static_cast<std::size_t>(row % 997), 'x') + ",1.5\r\n";
    }
    text += std::string(std::size_t{5} << 20, 'z') + "\n";
    return text + "last line without a line feed\r";
}

const Codec kCodecs[] = {Codec::Gzip, Codec::Zstd};

const char* name_of(Codec codec) { return codec == Codec::Gzip ? "gzip" : "zstd"; }

TEST(IngestCompressed, FormatComesFromTheFirstBytes) {
    EXPECT_EQ(detect_stream_format("\x1f\x8b\x08"), StreamFormat::Gzip);
    EXPECT_EQ(detect_stream_format("\x1f\x8b"), StreamFormat::Gzip);
    EXPECT_EQ(detect_stream_format("\x28\xb5\x2f\xfd\x00"), StreamFormat::Zstd);
    // Two bytes are enough to tell gzip, but Zstandard needs all four of its signature; a shorter
    // start of either counts as plain text.
    EXPECT_EQ(detect_stream_format("\x28\xb5\x2f"), StreamFormat::Plain);
    EXPECT_EQ(detect_stream_format("\x1f"), StreamFormat::Plain);
    EXPECT_EQ(detect_stream_format(""), StreamFormat::Plain);
    EXPECT_EQ(detect_stream_format("StreamType,Market"), StreamFormat::Plain);
}

TEST(IngestCompressed, LinesEqualThoseOfThePlainTextInOnePieceOrSeveral) {
    const std::string text = text_across_blocks();
    const Lines expected = lines_of(text);
    // The middle lies inside the 5 MiB line. Of the cuts below, 5 falls inside the word header, 11
    // parts the first CR from its LF, the second 11 makes an empty piece, and middle with middle +
    // 1 makes a piece of one byte.
    const std::size_t middle = text.size() / 2;
    for (const Codec codec : kCodecs) {
        const std::string one = compressed(codec, text);
        // Members or frames that end inside a line, inside a CRLF, and an empty one.
        const std::string several = compressed_in_pieces(codec, text, {5, 11, 11, middle, middle + 1, text.size() - 3});
        for (const std::string* bytes : {&one, &several}) {
            const TempFile file("text.csv.x", *bytes);
            const ReadBack back = read_back(file.path());
            EXPECT_EQ(back.damage, StreamDamage::None) << name_of(codec);
            ASSERT_EQ(back.lines.size(), expected.size()) << name_of(codec);
            // Compared as a plain condition, because printing the two sides on a failure would put
            // lines of up to 5 MiB into the output.
            EXPECT_TRUE(back.lines == expected) << name_of(codec);
        }
    }
}

TEST(IngestCompressed, SourceGivesTheTextWhateverTheReadSizesWithOrWithoutItsThread) {
    const std::string text = text_across_blocks();
    for (const Codec codec : kCodecs) {
        const TempFile file("source.x", compressed_in_pieces(codec, text, {text.size() / 3}));
        for (const bool ahead : {true, false}) {
            const int fd = ::open(file.path().c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            std::string out;
            {
                // The source reads through a descriptor that the test opens and closes itself, so
                // this block ends the source before the descriptor is closed.
                DecompressingSource source(fd, codec == Codec::Gzip ? StreamFormat::Gzip : StreamFormat::Zstd, ahead);
                std::vector<char> buffer(std::size_t{3} << 20);
                // The sizes run 1, 8, 57, 400, 2801, 19608 and so on, wrapping at the modulus, so
                // reads end at ever different places. The largest possible step is 3000001, which
                // fits the buffer of 3145728 bytes.
                for (std::size_t step = 1;; step = step * 7 % 3'000'001 + 1) {
                    const std::size_t count = source.read(buffer.data(), step);
                    if (count == 0) break;
                    // A read may give less than was asked for but not more, and only a count of 0
                    // means the end.
                    ASSERT_LE(count, step);
                    out.append(buffer.data(), count);
                }
                EXPECT_EQ(source.damage(), StreamDamage::None);
            }
            ::close(fd);
            EXPECT_TRUE(out == text) << name_of(codec) << (ahead ? " ahead" : " in place");
        }
    }
}

TEST(IngestCompressed, TextThatEndsWhereAReadFillsItsBufferEndsCleanly) {
    // The stream's last call fills the reader's buffer exactly: the next
    // read must find the end, not a frame cut short.
    const struct {
        // Each text is a whole multiple of its read size, one or three times, so the last read
        // that returns data can leave the buffer exactly full.
        std::size_t text_bytes;
        std::size_t read_bytes;
    } cases[] = {{4096, 4096}, {12288, 4096}, {std::size_t{1} << 20, std::size_t{1} << 20}, {1000, 1000}};
    for (const Codec codec : kCodecs) {
        for (const auto& c : cases) {
            std::string text(c.text_bytes, 'x');
            for (std::size_t at = 99; at < text.size(); at += 100) text[at] = '\n';
            const TempFile file("exact.x", compressed(codec, text));
            for (const bool ahead : {true, false}) {
                const int fd = ::open(file.path().c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                std::string out;
                DecompressingSource source(fd, codec == Codec::Gzip ? StreamFormat::Gzip : StreamFormat::Zstd, ahead);
                std::vector<char> buffer(c.read_bytes);
                // After the last full buffer one more read must return 0; the damage is asked for
                // only then.
                while (const std::size_t count = source.read(buffer.data(), buffer.size()))
                    out.append(buffer.data(), count);
                EXPECT_EQ(source.damage(), StreamDamage::None) << name_of(codec) << " " << c.text_bytes;
                EXPECT_TRUE(out == text) << name_of(codec) << " " << c.text_bytes;
                ::close(fd);
            }
        }
        // Through the line reader, whose reads fill 1 MiB blocks: a text of
        // 3 MiB keeps its last line, which has no line end.
        std::string text(std::size_t{3} << 20, 'y');
        // Line feeds stand at 999, 1999 and so on up to 3144999. The text is 3145728 bytes long,
        // so its last line has 728 bytes and no line feed, and the z marks its final byte.
        for (std::size_t at = 999; at < text.size(); at += 1000) text[at] = '\n';
        text.back() = 'z';
        const TempFile file("exact.csv.x", compressed(codec, text));
        const ReadBack back = read_back(file.path());
        EXPECT_EQ(back.damage, StreamDamage::None) << name_of(codec);
        EXPECT_TRUE(back.lines == lines_of(text)) << name_of(codec);
    }
}

// Empty members add no lines, and zero bytes after the last gzip member pass as padding, be it one
// or a thousand; other bytes there count as corruption in a later test. The s suffix on the single
// zero byte is needed, since a plain literal would be taken as an empty string and append nothing.
TEST(IngestCompressed, EmptyTextAndPaddingEndCleanly) {
    const std::string text = "a,b\nc,d\n";
    const struct {
        const char* what;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty gzip", compressed(Codec::Gzip, ""), {}},
        {"empty zstd", compressed(Codec::Zstd, ""), {}},
        {"empty members around text",
         compressed(Codec::Gzip, "") + compressed(Codec::Gzip, text) + compressed(Codec::Gzip, ""),
         {"a,b", "c,d"}},
        {"zero bytes after the last gzip member",
         compressed(Codec::Gzip, text) + std::string(1000, '\0'),
         {"a,b", "c,d"}},
        {"one zero byte after it", compressed(Codec::Gzip, text) + "\0"s, {"a,b", "c,d"}},
    };
    for (const auto& c : cases) {
        const TempFile file("clean.csv.gz", c.bytes);
        const ReadBack back = read_back(file.path());
        EXPECT_EQ(back.damage, StreamDamage::None) << c.what;
        EXPECT_EQ(back.lines, c.lines) << c.what;
    }
}

TEST(IngestCompressed, ANameThatSaysCompressedIsReadAsWhatTheBytesHold) {
    const TempFile plain("plain.csv.gz", "a,b\r\nc\n");
    const ReadBack back = read_back(plain.path());
    EXPECT_EQ(back.lines, (Lines{"a,b", "c"}));
    EXPECT_EQ(back.damage, StreamDamage::None);
    // The format reported must be that of the content too: plain here despite the .gz name, and
    // Zstandard below despite the plain .csv name.
    EXPECT_EQ(LineReader(plain.path()).format(), StreamFormat::Plain);

    const TempFile zstd("named.csv", compressed(Codec::Zstd, "x\n"));
    EXPECT_EQ(read_back(zstd.path()).lines, (Lines{"x"}));
    EXPECT_EQ(LineReader(zstd.path()).format(), StreamFormat::Zstd);
}

// Every line kept from a damaged stream is a whole line of the text, in order.
void expect_whole_lines_in_order(const Lines& kept, const Lines& expected, const std::string& what) {
    // Checked first so that the index into expected stays in range. A failed assertion here leaves
    // only this helper, and the calling test goes on.
    ASSERT_LE(kept.size(), expected.size()) << what;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i] == expected[i]) << what << ": line " << i;
    }
}

TEST(IngestCompressed, ATruncatedStreamKeepsItsWholeLinesAndEndsEarly) {
    std::string text;
    // The multiplier shares no factor with 100003, so all 40000 rows differ and a line lost,
    // doubled or moved shows up as a mismatch. The varied digits also keep the compressed stream
    // from shrinking to almost nothing.
    for (int row = 0; row < 40000; ++row) text += "row," + std::to_string(row * 7919 % 100003) + ",61800.20\n";
    const Lines expected = lines_of(text);
    for (const Codec codec : kCodecs) {
        const std::string bytes = compressed_in_pieces(codec, text, {text.size() / 2});
        // Four bytes is the least that both formats are still recognised by, as three bytes of a
        // Zstandard signature read as plain text. The gzip trailer is 8 bytes long, so for gzip a
        // cut of 9 reaches the compressed data while a cut of 1 touches only the trailer.
        for (const std::size_t keep : {std::size_t{4}, std::size_t{5}, std::size_t{40}, bytes.size() / 4,
                                       bytes.size() / 2, bytes.size() - 9, bytes.size() - 1}) {
            const std::string what = std::string(name_of(codec)) + " cut to " + std::to_string(keep);
            const TempFile file("cut.csv.x", bytes.substr(0, keep));
            const ReadBack back = read_back(file.path());
            EXPECT_EQ(back.damage, StreamDamage::EndsEarly) << what;
            expect_whole_lines_in_order(back.lines, expected, what);
            if (keep == bytes.size() - 1) {
                // The first piece holds half the text and is whole, so passing half the lines
                // shows that text from the damaged second piece is kept as well.
                EXPECT_GT(back.lines.size(), expected.size() / 2) << what;
            }
        }
    }
}

TEST(IngestCompressed, ACorruptStreamKeepsOnlyWholeLinesAndSaysSo) {
    std::string text;
    for (int row = 0; row < 40000; ++row) text += "row," + std::to_string(row * 7919 % 100003) + ",0.014\n";
    const Lines expected = lines_of(text);
    for (const Codec codec : kCodecs) {
        const std::string bytes = compressed(codec, text);
        // Garbage after the stream, then bits flipped in the data and in the
        // checksum at the end.
        const std::string garbage = bytes + "trailing text\n";
        const TempFile file("garbage.csv.x", garbage);
        const ReadBack back = read_back(file.path());
        EXPECT_EQ(back.damage, StreamDamage::Corrupt) << name_of(codec) << " with garbage after it";
        // The stream before the garbage is complete, so no line of it may be lost, and the garbage
        // must not appear as a line.
        EXPECT_TRUE(back.lines == expected) << name_of(codec) << " with garbage after it";
        // In gzip the last 8 bytes are the checksum and then the text length, four bytes each, so
        // size - 6 hits the checksum and size - 2 the length. The first two offsets hit the
        // compressed data.
        for (const std::size_t at : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 6, bytes.size() - 2}) {
            for (const int bit : {0, 5}) {
                std::string flipped = bytes;
                flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
                const std::string what = std::string(name_of(codec)) + " flipped at " + std::to_string(at);
                const TempFile damaged("flipped.csv.x", flipped);
                const ReadBack kept = read_back(damaged.path());
                // Which kind of damage is reported is left open, because a flipped bit can make
                // the data invalid or make it seem to end at another place.
                EXPECT_NE(kept.damage, StreamDamage::None) << what;
                // Only the number of lines is compared: a flipped bit may still decode to other
                // text, which a checksum at the end of the stream shows only after lines have been
                // handed out.
                ASSERT_LE(kept.lines.size(), expected.size()) << what;
            }
        }
    }
}

TEST(IngestCompressed, LoadersReportTheDamageAfterTheRowsBeforeIt) {
    const std::string text =
        "TimestampOfReceive,Stream,EventType,EventTime,TransactionTime,Symbol,TradeId,Price,Quantity,"
        "IsBuyerMarketMaker,MUnknownParameter\n"
        "1,s,trade,2,3,BTCUSDT,10,61800.5,0.25,1,True\n"
        "bad row\n"
        "4,s,trade,5,6,BTCUSDT,11,61800.6,0.5,0,True\n";
    for (const Codec codec : kCodecs) {
        const std::string bytes = compressed(codec, text);
        const TempFile whole("trade_spot_btcusdt_x.csv.gz", bytes);
        // Losing the last 3 bytes touches the end of the stream but not the rows, so the entries
        // must equal those of the whole file.
        const TempFile cut("trade_spot_btcusdt_y.csv.zst", bytes.substr(0, bytes.size() - 3));
        const auto plain = test_support::load_capturing_reports(load_positional_csv, whole.path());
        // Of the three lines after the header, the middle one does not decode: two entries and one
        // error.
        EXPECT_EQ(plain.entries.size(), 2u) << name_of(codec);
        EXPECT_EQ(plain.errors,
                  "Błąd przetwarzania linii: bad row - Error decoding TradeEntry: "
                  "Not enough tokens to decode: TradeEntry: bad row\n");
        const auto damaged = test_support::load_capturing_reports(load_positional_csv, cut.path());
        EXPECT_EQ(damaged.entries, plain.entries) << name_of(codec);
        // The damage report comes last, after the error of the bad row, and names the file.
        EXPECT_EQ(damaged.errors, plain.errors + "Compressed data ends early: " + cut.path() + "\n") << name_of(codec);

        // Damage before the header row: no rows, and still the report.
        const TempFile early("usd_m_futures_x_y.csv", bytes.substr(0, 5));
        const auto nothing = test_support::load_capturing_reports(load_header_mapped_csv, early.path());
        EXPECT_TRUE(nothing.entries.empty()) << name_of(codec);
        EXPECT_EQ(nothing.errors, "Compressed data ends early: " + early.path() + "\n") << name_of(codec);
    }
}

}  // namespace
}  // namespace tessaline
