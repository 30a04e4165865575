#include "ingest/stream_format.hpp"

namespace tessaline {

StreamFormat detect_stream_format(std::string_view first_bytes) noexcept {
    using namespace std::string_view_literals;
    if (first_bytes.starts_with("\x1f\x8b"sv)) return StreamFormat::Gzip;
    if (first_bytes.starts_with("\x28\xb5\x2f\xfd"sv)) return StreamFormat::Zstd;
    // A Zstandard skippable frame (magic 0x184D2A50..5F, little-endian) may
    // come before the first frame.
    if (first_bytes.size() >= 4 && (static_cast<unsigned char>(first_bytes[0]) & 0xF0) == 0x50 &&
        first_bytes.substr(1, 3) == "\x2a\x4d\x18"sv)
        return StreamFormat::Zstd;
    return StreamFormat::Plain;
}

}  // namespace tessaline
