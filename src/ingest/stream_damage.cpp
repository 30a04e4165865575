#include "ingest/stream_damage.hpp"

#include "common/console.hpp"

namespace tessaline {

std::string stream_damage_message(StreamDamage damage, std::string_view csv_path) {
    std::string message;
    switch (damage) {
        case StreamDamage::None: return message;
        case StreamDamage::EndsEarly: message = "Compressed data ends early: "; break;
        case StreamDamage::Corrupt: message = "Compressed data is corrupt: "; break;
    }
    message.append(csv_path);
    return message;
}

void report_stream_damage(StreamDamage damage, std::string_view csv_path) {
    if (damage != StreamDamage::None) report_line(stream_damage_message(damage, csv_path));
}

}  // namespace tessaline
