/*
 * Gives each kind of update-id break a fixed lower-case name.
 */
#include "check/recording_report.hpp"

namespace tessaline {

std::string_view update_id_break_name(UpdateIdBreak kind) noexcept {
    switch (kind) {
        case UpdateIdBreak::Gap: return "gap";
        case UpdateIdBreak::Overlap: return "overlap";
        case UpdateIdBreak::Repeated: return "repeated";
        case UpdateIdBreak::OutOfOrder: return "out_of_order";
        case UpdateIdBreak::Inverted: return "inverted";
    }
    // Reached only by a value that is none of the enumerators above.
    return "";
}

}  // namespace tessaline
