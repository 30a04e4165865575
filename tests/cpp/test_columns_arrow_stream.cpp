// The Arrow C stream exporter on its own, as a reader in C would use it:
// the schema and the one batch, values shown where they are (numbers) or
// packed (bools), dictionaries, the end of the stream, and who keeps the
// values alive when a reader moves a child out and releases the rest.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "columns/arrow_stream.hpp"

namespace {

using tessaline::columns::ArrowColumn;
using tessaline::columns::export_arrow_stream;

struct Values {
    std::vector<std::int64_t> ids{7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<std::uint8_t> flags{1, 0, 1, 1, 0, 0, 0, 0, 1};  // nine: the bitmap spills into a second byte
    std::vector<std::int8_t> kinds{0, 2, 1, 0, 0, 1, 2, 2, 0};
};

// Three columns over one shared Values, which the stream and every array
// made from it keep alive.
ArrowArrayStream* three_columns(const std::shared_ptr<Values>& values) {
    std::vector<ArrowColumn> columns;
    columns.push_back({"id", "l", values->ids.data(), values, {}});
    columns.push_back({"flag", "b", values->flags.data(), values, {}});
    columns.push_back({"kind", "c", values->kinds.data(), values, {"depth_update", "snapshot_level", "trade"}});
    return export_arrow_stream(std::move(columns), 9);
}

bool bit(const ArrowArray& array, std::size_t row) {
    const auto* bits = static_cast<const std::uint8_t*>(array.buffers[1]);
    return ((bits[row >> 3] >> (row & 7)) & 1) != 0;
}

TEST(ArrowStream, SchemaNamesEveryColumnAndItsDictionary) {
    auto values = std::make_shared<Values>();
    ArrowArrayStream* stream = three_columns(values);
    ArrowSchema schema{};
    ASSERT_EQ(stream->get_schema(stream, &schema), 0);
    EXPECT_STREQ(schema.format, "+s");
    ASSERT_EQ(schema.n_children, 3);
    const char* names[] = {"id", "flag", "kind"};
    const char* formats[] = {"l", "b", "c"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(schema.children[i]->name, names[i]);
        EXPECT_STREQ(schema.children[i]->format, formats[i]);
        EXPECT_EQ(schema.children[i]->dictionary != nullptr, i == 2);
    }
    EXPECT_STREQ(schema.children[2]->dictionary->format, "u");
    schema.release(&schema);
    EXPECT_EQ(schema.release, nullptr);
    stream->release(stream);
    delete stream;
}

TEST(ArrowStream, OneBatchOfTheValuesThenTheEnd) {
    auto values = std::make_shared<Values>();
    ArrowArrayStream* stream = three_columns(values);
    ArrowArray batch{};
    ASSERT_EQ(stream->get_next(stream, &batch), 0);
    ASSERT_NE(batch.release, nullptr);
    EXPECT_EQ(batch.length, 9);
    ASSERT_EQ(batch.n_children, 3);
    EXPECT_EQ(batch.children[0]->buffers[1], values->ids.data());  // shown, not copied
    EXPECT_EQ(batch.children[2]->buffers[1], values->kinds.data());
    for (std::size_t row = 0; row < values->flags.size(); ++row) {
        EXPECT_EQ(bit(*batch.children[1], row), values->flags[row] != 0) << row;
    }
    const ArrowArray& dictionary = *batch.children[2]->dictionary;
    ASSERT_EQ(dictionary.length, 3);
    const auto* offsets = static_cast<const std::int32_t*>(dictionary.buffers[1]);
    const auto* text = static_cast<const char*>(dictionary.buffers[2]);
    EXPECT_EQ(std::string(text + offsets[1], text + offsets[2]), "snapshot_level");

    ArrowArray end{};
    ASSERT_EQ(stream->get_next(stream, &end), 0);
    EXPECT_EQ(end.release, nullptr);  // a released array marks the end
    batch.release(&batch);
    stream->release(stream);
    delete stream;
}

TEST(ArrowStream, AChildMovedOutKeepsItsValuesAfterEverythingElseIsReleased) {
    auto values = std::make_shared<Values>();
    const std::weak_ptr<Values> watch = values;
    ArrowArrayStream* stream = three_columns(values);
    values.reset();
    ArrowArray batch{};
    ASSERT_EQ(stream->get_next(stream, &batch), 0);
    stream->release(stream);
    delete stream;

    ArrowArray moved = *batch.children[2];  // a reader takes the dictionary column over
    batch.children[2]->release = nullptr;
    batch.release(&batch);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(static_cast<const std::int8_t*>(moved.buffers[1])[1], 2);
    EXPECT_EQ(moved.dictionary->length, 3);
    moved.release(&moved);
    EXPECT_TRUE(watch.expired());  // the last share went with the last array
}

TEST(ArrowStream, NoColumnsIsAnEmptyBatch) {
    ArrowArrayStream* stream = export_arrow_stream({}, 0);
    ArrowArray batch{};
    ASSERT_EQ(stream->get_next(stream, &batch), 0);
    EXPECT_EQ(batch.length, 0);
    EXPECT_EQ(batch.n_children, 0);
    batch.release(&batch);
    stream->release(stream);
    delete stream;
}

}  // namespace
