/*
 * Converts a token by copying it into a std::string for the standard function, which skips leading
 * whitespace and ignores trailing text, so "12abc" gives 12.
 */
#include "reference_conversions.hpp"

#include <stdexcept>
#include <string>

namespace tessaline::reference {

std::int64_t parse_integer(std::string_view token) {
    try {
        return std::stoll(std::string(token));
    } catch (const std::invalid_argument&) {
        // The caught text differs between standard libraries, so each function throws the same
        // exception type again with fixed wording.
        throw std::invalid_argument("invalid stoll argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoll argument out of range");
    }
}

bool parse_flag(std::string_view token) {
    try {
        // Any non-zero int is true, so "2" and "-1" both are.
        return std::stoi(std::string(token)) != 0;
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
}

double parse_real(std::string_view token) {
    try {
        return std::stod(std::string(token));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stod argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stod argument out of range");
    }
}

}  // namespace tessaline::reference
