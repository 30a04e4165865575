// A positional file walked by the replay cursor as it is decoded
// (PositionalStream): on one thread or two, over blocks whole, cut and
// empty, each event is its row's and each written level carries its row's
// fields, as the plain loader decodes them; a stop of the control and a
// failure of the walk end the walk, the helper stopped and joined.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ingest/positional_loader.hpp"
#include "replay/engine/positional_stream.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"
#include "test_support.hpp"

namespace tessaline {
namespace {

using test_support::TempFile;
using Cursor = ReplayCursor<NoBook, PositionalStream>;

constexpr std::size_t kBlock = PositionalStream::kBlockEvents;

// `rows` USD-margined depth updates, a bad row now and then; a quarter of
// the quantities 0 (removals), the texts drawn from a few.
std::string depth_file(std::size_t rows, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string text = "header\n";
    for (std::size_t i = 0; i < rows; ++i) {
        if (i % 997 == 5) text += "bad," + std::to_string(i) + "\n";
        const std::string n = std::to_string(i);
        const auto cell = [&random](const char* stem) { return std::string(stem) + std::to_string(random() % 3); };
        const std::string quantity = random() % 4 == 0 ? "0" : std::to_string(1 + random() % 9) + ".5";
        text += n + "," + cell("s") + "," + cell("e") + "," + n + "," + n + "," + cell("SYM") + "," + n + "," + n +
                "," + n + "," + std::to_string(random() % 2) + "," + std::to_string(100 + random() % 40) + ".25," +
                quantity + "\n";
    }
    return text;
}

// An event's side, numbers and, for a written level, its fields.
struct SeenEvent {
    ReplayEvent event;
    bool has_fields;
    LevelFields fields;
};

struct RecordingSink {
    const PositionalStream& stream;
    std::vector<SeenEvent> seen;

    void after(const Cursor&, const CursorStep& step, bool makes_row) {
        EXPECT_FALSE(makes_row);
        const bool has_fields = step.event.kind != EventKind::Trade && step.event.quantity != 0.0;
        seen.push_back({step.event, has_fields, has_fields ? stream.fields(step.index) : LevelFields{}});
    }
};

// The texts are read once the walk is over: until then they are the decoding thread's.
std::string describe(const SeenEvent& seen, const LevelTexts& texts) {
    std::ostringstream out;
    out.precision(17);
    const bool is_ask = seen.event.kind == EventKind::Ask;
    out << is_ask << ' ' << seen.event.price << ' ' << seen.event.quantity;
    if (seen.has_fields) {
        const LevelFields& f = seen.fields;
        out << ' ' << f.timestamp_of_receive << ' ' << texts.stream.text(f.stream) << ' '
            << texts.event_type.text(f.event_type) << ' ' << f.event_time << ' ' << f.transaction_time << ' '
            << texts.symbol.text(f.symbol) << ' ' << f.first_update_id << ' ' << f.final_update_id << ' '
            << f.final_update_id_in_last_stream << ' ' << texts.ps_unknown_field.text(f.ps_unknown_field);
    }
    return out.str();
}

std::string describe(const DifferenceDepthEntry& d) {
    std::ostringstream out;
    out.precision(17);
    out << d.is_ask << ' ' << d.price << ' ' << d.quantity;
    if (d.quantity != 0.0) {
        out << ' ' << d.timestamp_of_receive << ' ' << d.stream << ' ' << d.event_type << ' ' << d.event_time << ' '
            << d.transaction_time << ' ' << d.symbol << ' ' << d.first_update_id << ' ' << d.final_update_id << ' '
            << d.final_update_id_in_last_stream << ' ' << d.ps_unknown_field;
    }
    return out.str();
}

struct StreamCase {
    const char* name;
    std::size_t rows;
    PositionalStream::Threads threads;
};

class PositionalStreamWalk : public testing::TestWithParam<StreamCase> {};

TEST_P(PositionalStreamWalk, EachEventIsItsRowsWithItsFields) {
    const StreamCase& c = GetParam();
    const TempFile file("difference_depth_usd_m_futures_btcusdt_stream.csv", depth_file(c.rows, c.rows + 3));
    testing::internal::CaptureStderr();
    const DecodedEntryList rows = load_positional_csv(file.path());
    const std::string plain_reports = testing::internal::GetCapturedStderr();

    testing::internal::CaptureStderr();
    PositionalStream stream(file.path(), c.threads, nullptr);
    NoBook none;
    Cursor cursor(stream, none);
    RecordingSink sink{stream, {}};
    cursor.run_to_end(sink);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), plain_reports);  // the bad rows, once each, in order
    ASSERT_EQ(sink.seen.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(describe(sink.seen[i], stream.texts()), describe(std::get<DifferenceDepthEntry>(rows[i])))
            << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PositionalStreamWalk,
    testing::Values(StreamCase{"empty_two_threads", 0, PositionalStream::Threads::Two},
                    StreamCase{"one_block_two_threads", kBlock - 9, PositionalStream::Threads::Two},
                    StreamCase{"blocks_two_threads", 3 * kBlock + 17, PositionalStream::Threads::Two},
                    StreamCase{"empty_one_thread", 0, PositionalStream::Threads::One},
                    StreamCase{"blocks_one_thread", 3 * kBlock + 17, PositionalStream::Threads::One}),
    [](const testing::TestParamInfo<StreamCase>& param) { return std::string(param.param.name); });

// Stops at its `stop_at`-th checkpoint, counting them.
struct StoppingControl final : WorkControl {
    int calls = 0;
    int stop_at;
    explicit StoppingControl(int stop) : stop_at(stop) {}
    bool checkpoint(std::uint64_t, std::uint64_t) override { return ++calls < stop_at; }
};

struct ThrowsAt {
    std::size_t index;
    void after(const Cursor&, const CursorStep& step, bool) const {
        if (step.index == index) throw std::domain_error("walk failed");
    }
};

TEST(PositionalStream, AStopOrAFailureOfTheWalkEndsIt) {
    const TempFile file("difference_depth_usd_m_futures_btcusdt_stop.csv", depth_file(200000, 5));
    for (const auto threads : {PositionalStream::Threads::One, PositionalStream::Threads::Two}) {
        for (const int stop_at : {1, 3}) {
            StoppingControl control(stop_at);
            testing::internal::CaptureStderr();
            PositionalStream stream(file.path(), threads, &control);
            NoBook none;
            Cursor cursor(stream, none, &control);
            NoRows nothing;
            EXPECT_THROW(cursor.run_to_end(nothing), WorkInterrupted);
            EXPECT_EQ(control.calls, stop_at);
            EXPECT_LT(cursor.events_passed(), 200000u);
            testing::internal::GetCapturedStderr();
        }  // the helper is stopped and joined on the way out
        testing::internal::CaptureStderr();
        PositionalStream stream(file.path(), threads, nullptr);
        NoBook none;
        Cursor cursor(stream, none);
        const ThrowsAt throws{2 * kBlock + 1};
        EXPECT_THROW(cursor.run_to_end(throws), std::domain_error);
        EXPECT_EQ(cursor.events_passed(), 2 * kBlock + 2);
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
}  // namespace tessaline
