#pragma once
// What a file's first bytes say it holds: text, or a gzip or Zstandard
// stream of text. The bytes decide, never the file's name.

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/enum_names.hpp"

namespace tessaline {

enum class StreamFormat : std::uint8_t { Plain, Gzip, Zstd };

inline constexpr auto enum_names(std::type_identity<StreamFormat>) {
    using F = StreamFormat;
    return std::to_array<EnumName<F>>({{"plain", F::Plain}, {"gzip", F::Gzip}, {"zstd", F::Zstd}});
}

// The longest magic number recognised; fewer bytes than this may be given.
inline constexpr std::size_t kStreamMagicBytes = 4;

// Gzip starts with 1f 8b, Zstandard with the frame magic 28 b5 2f fd or a
// skippable frame's 5? 2a 4d 18;
// anything else (an empty file too) is plain text.
StreamFormat detect_stream_format(std::string_view first_bytes) noexcept;

}  // namespace tessaline
