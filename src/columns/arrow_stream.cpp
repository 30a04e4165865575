#include "columns/arrow_stream.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::columns {

namespace {

// A dictionary's values as an Arrow utf8 array or its schema: it owns them,
// as a consumer may move a dictionary out and release its column.
struct DictionaryHold {
    std::vector<std::int32_t> offsets;
    std::string data;
    std::array<const void*, 3> buffers{};
};

void release_dictionary_schema(ArrowSchema* schema) { schema->release = nullptr; }

void release_dictionary_array(ArrowArray* array) {
    delete static_cast<DictionaryHold*>(array->private_data);
    array->release = nullptr;
}

ArrowSchema dictionary_schema() {
    ArrowSchema schema{};
    schema.format = "u";
    schema.name = "";
    schema.flags = ARROW_FLAG_NULLABLE;
    schema.release = release_dictionary_schema;
    return schema;
}

ArrowArray dictionary_array(const std::vector<std::string>& values) {
    auto hold = std::make_unique<DictionaryHold>();
    hold->offsets.push_back(0);
    for (const std::string& value : values) {
        hold->data += value;
        hold->offsets.push_back(static_cast<std::int32_t>(hold->data.size()));
    }
    hold->buffers = {nullptr, hold->offsets.data(), hold->data.data()};
    ArrowArray array{};
    array.length = static_cast<std::int64_t>(values.size());
    array.n_buffers = 3;
    array.buffers = hold->buffers.data();
    array.release = release_dictionary_array;
    array.private_data = hold.release();
    return array;
}

// Every child of an exported schema or array is its own: a consumer may
// move one out and release the parent, and the child must then stay valid
// until its own release. So each child's private data holds all the child
// points to, and a parent releases only the children still in place.

// A child schema's name.
struct ChildSchemaHold {
    std::string name;
    ArrowSchema dictionary{};  // of a dictionary-encoded column
    ~ChildSchemaHold() {
        if (dictionary.release != nullptr) dictionary.release(&dictionary);
    }
};

void release_child_schema(ArrowSchema* schema) {
    delete static_cast<ChildSchemaHold*>(schema->private_data);
    schema->release = nullptr;
}

// A parent schema's children (their structs; each holds its own name).
// Gone with the parent: the children not moved out.
struct SchemaHold {
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;

    ~SchemaHold() {
        for (ArrowSchema& child : children) {
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_schema(ArrowSchema* schema) {
    delete static_cast<SchemaHold*>(schema->private_data);
    schema->release = nullptr;
}

// A child array's buffer list, its packed bools and a share of the owner
// of its values (released from any thread).
struct ChildArrayHold {
    std::array<const void*, 2> buffers{};
    std::unique_ptr<std::uint8_t[]> bitmap;
    std::shared_ptr<const void> owner;
    ArrowArray dictionary{};  // of a dictionary-encoded column

    ~ChildArrayHold() {
        if (dictionary.release != nullptr) dictionary.release(&dictionary);
    }
};

void release_child_array(ArrowArray* array) {
    delete static_cast<ChildArrayHold*>(array->private_data);
    array->release = nullptr;
}

// A parent array's children (their structs; each holds its own data).
// Gone with the parent: the children not moved out.
struct ArrayHold {
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    const void* parent_buffers[1] = {nullptr};

    ~ArrayHold() {
        for (ArrowArray& child : children) {
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_array(ArrowArray* array) {
    delete static_cast<ArrayHold*>(array->private_data);
    array->release = nullptr;
}

struct StreamHold {
    std::vector<ArrowColumn> columns;
    std::int64_t rows = 0;
    bool given = false;
    std::string last_error;
};

int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    auto* hold = static_cast<StreamHold*>(stream->private_data);
    try {
        auto schema_hold = std::make_unique<SchemaHold>();
        const std::size_t count = hold->columns.size();
        schema_hold->children.resize(count);  // all released (release == nullptr) until made
        schema_hold->child_pointers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto child_hold = std::make_unique<ChildSchemaHold>();
            child_hold->name = hold->columns[i].name;
            ArrowSchema& child = schema_hold->children[i];
            child.format = hold->columns[i].format;
            child.name = child_hold->name.c_str();
            child.flags = ARROW_FLAG_NULLABLE;
            if (!hold->columns[i].categories.empty()) {
                child_hold->dictionary = dictionary_schema();
                child.dictionary = &child_hold->dictionary;
            }
            child.private_data = child_hold.release();
            child.release = release_child_schema;
            schema_hold->child_pointers[i] = &child;
        }
        *out = ArrowSchema{};
        out->format = "+s";
        out->name = "";
        out->n_children = static_cast<std::int64_t>(count);
        out->children = schema_hold->child_pointers.data();
        out->release = release_schema;
        out->private_data = schema_hold.release();
        return 0;
    } catch (const std::exception& failure) {
        hold->last_error = failure.what();
        return ENOMEM;
    }
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* hold = static_cast<StreamHold*>(stream->private_data);
    *out = ArrowArray{};
    if (hold->given) return 0;  // the end: a released array
    try {
        auto array_hold = std::make_unique<ArrayHold>();
        const std::size_t count = hold->columns.size();
        array_hold->children.resize(count);  // all released (release == nullptr) until made
        array_hold->child_pointers.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const ArrowColumn& column = hold->columns[i];
            auto child_hold = std::make_unique<ChildArrayHold>();
            const void* values = column.values;
            if (column.format[0] == 'b') {  // one bit per value, least significant first
                const auto rows = static_cast<std::size_t>(hold->rows);
                child_hold->bitmap = std::make_unique<std::uint8_t[]>((rows + 7) / 8 + 1);
                std::uint8_t* bits = child_hold->bitmap.get();
                std::memset(bits, 0, (rows + 7) / 8 + 1);
                const auto* flags = static_cast<const std::uint8_t*>(values);
                for (std::size_t row = 0; row < rows; ++row) {
                    bits[row >> 3] =
                        static_cast<std::uint8_t>(bits[row >> 3] | ((flags[row] != 0 ? 1u : 0u) << (row & 7)));
                }
                values = bits;
            }
            child_hold->buffers = {nullptr, values};
            child_hold->owner = column.owner;
            ArrowArray& child = array_hold->children[i];
            child.length = hold->rows;
            child.n_buffers = 2;
            child.buffers = child_hold->buffers.data();
            if (!column.categories.empty()) {
                child_hold->dictionary = dictionary_array(column.categories);
                child.dictionary = &child_hold->dictionary;
            }
            child.private_data = child_hold.release();
            child.release = release_child_array;
            array_hold->child_pointers[i] = &child;
        }
        out->length = hold->rows;
        out->n_buffers = 1;
        out->buffers = array_hold->parent_buffers;
        out->n_children = static_cast<std::int64_t>(count);
        out->children = array_hold->child_pointers.data();
        out->release = release_array;
        out->private_data = array_hold.release();
        hold->given = true;
        return 0;
    } catch (const std::exception& failure) {
        hold->last_error = failure.what();
        return ENOMEM;
    }
}

const char* stream_last_error(ArrowArrayStream* stream) {
    auto* hold = static_cast<StreamHold*>(stream->private_data);
    return hold->last_error.empty() ? nullptr : hold->last_error.c_str();
}

void release_stream(ArrowArrayStream* stream) {
    delete static_cast<StreamHold*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

ArrowArrayStream* export_arrow_stream(std::vector<ArrowColumn> columns, std::int64_t rows) {
    auto hold = std::make_unique<StreamHold>();
    hold->columns = std::move(columns);
    hold->rows = rows;
    auto stream = std::make_unique<ArrowArrayStream>();
    stream->get_schema = stream_schema;
    stream->get_next = stream_next;
    stream->get_last_error = stream_last_error;
    stream->release = release_stream;
    stream->private_data = hold.release();
    return stream.release();
}

}  // namespace tessaline::columns
