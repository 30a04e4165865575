#pragma once
// Compressed inputs for the loader fuzz targets: the text a gzip or Zstandard
// input holds, found with zlib and libzstd's one-call-at-a-time API (not the
// code under test), and compressed copies of a text, so that every input is
// also loaded through the decompressing reader.

#include <string>
#include <string_view>

namespace tessaline::reference {

struct ReferenceText {
    std::string text;
    bool clean = true;  // false: the stream is cut short, corrupt, or followed by garbage
};

// Plain input as it is; gzip (1f 8b: members one after another, zero bytes
// allowed after the last) and Zstandard (28 b5 2f fd: frames) decompressed.
ReferenceText reference_text(std::string_view file);

std::string gzip_of(std::string_view text);
std::string zstd_of(std::string_view text);

}  // namespace tessaline::reference
