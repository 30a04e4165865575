#pragma once
// Compressed copies of test texts, made by zlib (gzip) and libzstd: zlib is
// not the library that reads them back, so the two sides check each other.

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tessaline::test_support {

// One gzip member holding `text`.
inline std::string gzip_member(std::string_view text, int level = 6) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// One Zstandard frame holding `text`, with its content checksum.
inline std::string zstd_frame(std::string_view text, int level = 3) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2");
    out.resize(size);
    return out;
}

enum class Codec { Gzip, Zstd };

inline std::string compressed(Codec codec, std::string_view text) {
    return codec == Codec::Gzip ? gzip_member(text) : zstd_frame(text);
}

// `text` cut at `cuts` (offsets in ascending order), each piece compressed on
// its own and the results joined: several gzip members or Zstandard frames.
inline std::string compressed_in_pieces(Codec codec, std::string_view text, std::initializer_list<std::size_t> cuts) {
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        out += compressed(codec, text.substr(from, cut - from));
        from = cut;
    }
    return out + compressed(codec, text.substr(from));
}

}  // namespace tessaline::test_support
