#pragma once
// An enumeration's values by the text that names them where they are
// given, told once beside the field tables that use them: the bindings take
// such an enumerator as its text (module/bound_record.hpp), so an option's
// spelling has one home, in the core.
//
// A table is found by argument-dependent lookup:
//     inline constexpr auto enum_names(std::type_identity<TimeInForce>) {
//         return std::to_array<EnumName<TimeInForce>>({{"GTC", TimeInForce::GTC}, ...});
//     }

#include <optional>
#include <string_view>
#include <type_traits>

namespace tessaline {

template <class E>
struct EnumName {
    const char* name;
    E value;
};

template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires {
    enum_names(std::type_identity<E>{});
};

// The enumerator `text` names; none for a text the table does not hold.
template <HasEnumNames E>
std::optional<E> enum_of(std::string_view text) {
    for (const EnumName<E>& named : enum_names(std::type_identity<E>{})) {
        if (text == named.name) return named.value;
    }
    return std::nullopt;
}

// The text that names `value` (empty for a value the table does not hold).
template <HasEnumNames E>
std::string_view name_of(E value) {
    for (const EnumName<E>& named : enum_names(std::type_identity<E>{})) {
        if (named.value == value) return named.name;
    }
    return {};
}

}  // namespace tessaline
