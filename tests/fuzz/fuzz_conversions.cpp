// The token conversions: every fast path against the standard routines it
// stands in for (std::stoll, std::stoi, std::stod), on the whole input as one
// token, and check_integer against parsing. A different value (bit for bit),
// a different error kind or a different message is a disagreement.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ingest/conversions.hpp"
#include "reference_conversions.hpp"

namespace {

using tessaline::fuzz::bits_of;

std::string show(std::int64_t value) { return "= " + std::to_string(value); }
std::string show(bool value) { return value ? "= true" : "= false"; }
std::string show(double value) { return "= " + bits_of(value); }

template <class Convert>
std::string outcome(Convert convert, std::string_view token) {
    try {
        return show(convert(token));
    } catch (const std::invalid_argument& error) {
        return std::string("invalid_argument: ") + error.what();
    } catch (const std::out_of_range& error) {
        return std::string("out_of_range: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ref = tessaline::reference;
    const std::string_view token(reinterpret_cast<const char*>(data), size);

    const std::string integer = outcome(ref::parse_integer, token);
    tessaline::fuzz::expect_equal("parse_integer", integer, outcome(tessaline::parse_integer, token));
    // Checking fails as parsing does, and passes wherever parsing gives a value.
    const std::string checked = outcome(
        [](std::string_view text) {
            tessaline::check_integer(text);
            return true;
        },
        token);
    tessaline::fuzz::expect_equal("check_integer", integer.rfind("= ", 0) == 0 ? show(true) : integer, checked);
    tessaline::fuzz::expect_equal("parse_flag", outcome(ref::parse_flag, token), outcome(tessaline::parse_flag, token));
    tessaline::fuzz::expect_equal("parse_real", outcome(ref::parse_real, token), outcome(tessaline::parse_real, token));
    tessaline::fuzz::expect_equal("parse_exact_one_flag", show(token == "1"),
                                  show(tessaline::parse_exact_one_flag(token)));
    return 0;
}
