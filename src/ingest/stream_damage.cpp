#include "ingest/stream_damage.hpp"

#include "common/console.hpp"

namespace tessaline {

std::string stream_damage_message(StreamDamage damage, std::string_view csv_path) {
    std::string message;
    switch (damage) {
        case StreamDamage::None: return message;
        case StreamDamage::EndsEarly: message = "Compressed data ends early: "; break;
        case StreamDamage::Corrupt:
            // A checksum covers a whole gzip member or Zstandard frame and is
            // checked at its end: what was decoded before that is suspect.
            message =
                "Compressed data is corrupt (a block or checksum fails: the rows decoded since the last gzip member "
                "or Zstandard frame whose checksum held, all of them in a file of one member, may be garbage): ";
            break;
        case StreamDamage::WindowTooLarge: message = "Compressed data needs too large a window: "; break;
        case StreamDamage::Truncated: message = "Input is truncated (the file shrank while read): "; break;
    }
    message.append(csv_path);
    return message;
}

void report_stream_damage(StreamDamage damage, std::string_view csv_path) {
    if (damage != StreamDamage::None) report_line(stream_damage_message(damage, csv_path));
}

}  // namespace tessaline
