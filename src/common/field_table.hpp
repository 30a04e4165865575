#pragma once
// A struct's fields by name and in order, told once beside the struct: the
// one name each field has wherever the struct is shown. The bindings bind
// every field of a table read-only under its name (module/bound_record.hpp),
// so a result's schema has one home, in the core.
//
// A table is found by argument-dependent lookup:
//     inline auto fields_of(std::type_identity<RowCounts>) {
//         return field_table<RowCounts>("RowCounts", "Rows of one market and symbol, by kind.",
//                                       field("trades", &RowCounts::trades), ...);
//     }
// A field reads a data member, calls a const member function, or calls a
// function of the struct (a value shown in another form: an enumerator as
// its name, a file path as a path).

#include <string_view>
#include <tuple>
#include <type_traits>

namespace tessaline {

template <class Get>
struct Field {
    const char* name;
    Get get;
};

template <class Get>
constexpr Field<Get> field(const char* name, Get get) {
    return {name, get};
}

template <class T, class... Fields>
struct FieldTable {
    using Struct = T;
    const char* name;  // the struct's name where it is shown
    const char* doc;
    std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr FieldTable<T, Fields...> field_table(const char* name, const char* doc, Fields... fields) {
    return {name, doc, std::tuple<Fields...>(fields...)};
}

template <class T>
concept HasFieldTable = requires {
    fields_of(std::type_identity<T>{});
};

// The bytes of a file path, to be shown as the path they came from (a
// name that is not valid text comes back to its own bytes).
struct PathBytes {
    std::string_view bytes;
};

}  // namespace tessaline
