/*
 * Unpacks gzip or zstd input, recognised by its leading bytes, into text plus a flag telling
 * whether the data ended as it should, and packs text the other way. Damaged data is not thrown:
 * the text decoded before the damage is kept and clean becomes false.
 */
#include "reference_decompression.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace tessaline::reference {

namespace {

ReferenceText gunzip(std::string_view file) {
    ReferenceText out;
    std::size_t at = 0;
    char buffer[1 << 14];
    // Each pass decodes one gzip member, since members may be concatenated.
    while (at < file.size()) {
        // What follows the last member must be zero padding to count as clean; other bytes keep
        // the text but clear the flag.
        if (file.size() - at < 2 || file[at] != '\x1f' || file[at + 1] != '\x8b') {
            out.clean =
                std::all_of(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(), [](char c) { return c == 0; });
            return out;
        }
        z_stream stream{};
        if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + at));
        stream.avail_in = static_cast<uInt>(file.size() - at);
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = inflate(&stream, Z_NO_FLUSH);
            out.text.append(buffer, sizeof buffer - stream.avail_out);
            if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
        }
        // avail_in counts the bytes after this member: with 100 in the file and 30 left, the next
        // one starts at 70.
        at = file.size() - stream.avail_in;
        inflateEnd(&stream);
        if (status != Z_STREAM_END) {
            out.clean = false;
            return out;
        }
    }
    return out;
}

ReferenceText unzstd(std::string_view file) {
    ReferenceText out;
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ZSTD_inBuffer in{file.data(), file.size(), 0};
    char buffer[1 << 14];
    std::size_t left = 1;
    for (;;) {
        ZSTD_outBuffer output{buffer, sizeof buffer, 0};
        const std::size_t result = ZSTD_decompressStream(context, &output, &in);
        out.text.append(buffer, output.pos);
        if (ZSTD_isError(result)) {
            out.clean = false;
            break;
        }
        left = result;
        // A full buffer may mean that more output is waiting, so the loop goes on even with the
        // input used up. A non-zero result at the end marks an unfinished frame.
        if (in.pos == in.size && output.pos < output.size) {
            out.clean = left == 0;
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return out;
}

}  // namespace

ReferenceText reference_text(std::string_view file) {
    // Input too short for either mark, empty input included, is returned unchanged as clean text.
    if (file.starts_with("\x1f\x8b")) return gunzip(file);
    if (file.starts_with("\x28\xb5\x2f\xfd")) return unzstd(file);
    return {std::string(file), true};
}

std::string gzip_of(std::string_view text) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound must follow deflateInit2, whose settings it depends on; room for the whole
    // result lets one Z_FINISH call complete.
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string zstd_of(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

}  // namespace tessaline::reference
