#pragma once
// How a compressed file's stream ended, and the standard-error line that
// reports a stream that did not end cleanly. The rows read before the damage
// stand; the line tells the user that the rest of the file was not read.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

enum class StreamDamage : std::uint8_t {
    None,       // plain text, or a compressed stream that ended cleanly
    EndsEarly,  // the file ends inside a gzip member or a Zstandard frame
    Corrupt,    // bytes that do not decompress, or a checksum that does not match
};

// "Compressed data ends early: " + path, or "Compressed data is corrupt: " +
// path; empty for StreamDamage::None.
std::string stream_damage_message(StreamDamage damage, std::string_view csv_path);

// Writes the message of a damaged stream to standard error as one line; does
// nothing for StreamDamage::None.
void report_stream_damage(StreamDamage damage, std::string_view csv_path);

}  // namespace tessaline
