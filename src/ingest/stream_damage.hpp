#pragma once
// How a file's text ended, and the standard-error line that reports text
// that did not end cleanly. The rows read before the damage stand, except
// that checksums are checked only at the end of a gzip member or Zstandard
// frame: the rows decoded since the last checksum that held are suspect, and
// the line says so.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline {

enum class StreamDamage : std::uint8_t {
    None,            // plain text, or a compressed stream that ended cleanly
    EndsEarly,       // the file ends inside a gzip member or a Zstandard frame
    Corrupt,         // bytes that do not decompress, or a checksum that does not match
    WindowTooLarge,  // a Zstandard frame asks for more window memory than can be had
    Truncated,       // a plain file ended before the size it had when opened
};

// "Compressed data ends early: " + path, "Compressed data is corrupt (" +
// what it means for the rows + "): " + path, "Compressed data needs too
// large a window: " + path, or "Input is truncated (the file shrank while read): " +
// path; empty for StreamDamage::None.
std::string stream_damage_message(StreamDamage damage, std::string_view csv_path);

// Writes the message of a damaged stream to standard error as one line; does
// nothing for StreamDamage::None.
void report_stream_damage(StreamDamage damage, std::string_view csv_path);

}  // namespace tessaline
