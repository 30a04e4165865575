#include "ingest/stream_format.hpp"

namespace tessaline {

StreamFormat detect_stream_format(std::string_view first_bytes) noexcept {
    using namespace std::string_view_literals;
    if (first_bytes.starts_with("\x1f\x8b"sv)) return StreamFormat::Gzip;
    if (first_bytes.starts_with("\x28\xb5\x2f\xfd"sv)) return StreamFormat::Zstd;
    return StreamFormat::Plain;
}

}  // namespace tessaline
