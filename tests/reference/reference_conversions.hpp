#pragma once
// The token conversions as the standard functions give them (std::stoll,
// std::stoi, std::stod over a copy of the token), with the same messages:
// what the fast conversions of ingest/conversions.hpp must agree with.

#include <cstdint>
#include <string_view>

namespace tessaline::reference {

std::int64_t parse_integer(std::string_view token);
bool parse_flag(std::string_view token);
double parse_real(std::string_view token);

}  // namespace tessaline::reference
