// The default number format's fast path against printf's %g (six significant
// digits, the classic locale: what a C++ stream writes for a double with no
// flags). Two values per input: its first eight bytes as a double, and its
// text read by strtod, which reaches decimal values and their near-ties.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/number_format.hpp"
#include "fuzz_support.hpp"

namespace {

void check(double value) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%g", value);
    char actual[tessaline::kNumberBufferSize];
    char* end = tessaline::format_number(actual, value);
    tessaline::fuzz::expect_equal("format_number of " + tessaline::fuzz::bits_of(value), expected,
                                  std::string(actual, static_cast<std::size_t>(end - actual)));
    std::string appended = "x";
    tessaline::append_number(appended, value);
    tessaline::fuzz::expect_equal("append_number of " + tessaline::fuzz::bits_of(value), std::string("x") + expected,
                                  appended);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof(double)) {
        double raw;
        std::memcpy(&raw, data, sizeof raw);
        check(raw);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(std::strtod(text.c_str(), nullptr));
    return 0;
}
