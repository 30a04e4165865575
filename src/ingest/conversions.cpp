#include "ingest/conversions.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaline {

namespace {

constexpr const char* kInvalidInteger = "invalid stoll argument";
constexpr const char* kIntegerRange = "stoll argument out of range";
constexpr const char* kInvalidFlag = "invalid stoi argument";
constexpr const char* kFlagRange = "stoi argument out of range";
constexpr const char* kInvalidReal = "invalid stod argument";
constexpr const char* kRealRange = "stod argument out of range";

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Slow paths: the C library routines behind std::stoll / std::stoi / std::stod.

// The token as a NUL-terminated C string. Like any C string it ends at the
// token's first NUL byte. Short tokens live on the stack.
class CString {
public:
    explicit CString(std::string_view token) {
        const void* nul = std::memchr(token.data(), '\0', token.size());
        const std::size_t length =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - token.data()) : token.size();
        if (length < sizeof(local_)) {
            std::memcpy(local_, token.data(), length);
            local_[length] = '\0';
            text_ = local_;
        } else {
            heap_.assign(token.data(), length);
            text_ = heap_.c_str();
        }
    }
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;

    const char* c_str() const noexcept { return text_; }

private:
    char local_[128];
    std::string heap_;
    const char* text_ = nullptr;
};

// Clears errno for one conversion and puts the caller's value back unless the
// conversion set it, as the standard functions do.
class ErrnoScope {
public:
    ErrnoScope() noexcept : saved_(errno) { errno = 0; }
    ~ErrnoScope() {
        if (errno == 0) errno = saved_;
    }
    ErrnoScope(const ErrnoScope&) = delete;
    ErrnoScope& operator=(const ErrnoScope&) = delete;

private:
    int saved_;
};

std::int64_t slow_integer(std::string_view token) {
    const CString text(token);
    const ErrnoScope errno_scope;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str()) throw std::invalid_argument(kInvalidInteger);
    if (errno == ERANGE) throw std::out_of_range(kIntegerRange);
    return static_cast<std::int64_t>(value);
}

bool slow_flag(std::string_view token) {
    const CString text(token);
    const ErrnoScope errno_scope;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) throw std::invalid_argument(kInvalidFlag);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) throw std::out_of_range(kFlagRange);
    return value != 0;
}

double slow_real(std::string_view token) {
    const CString text(token);
    const ErrnoScope errno_scope;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) throw std::invalid_argument(kInvalidReal);
    if (errno == ERANGE) throw std::out_of_range(kRealRange);
    return value;
}

// ---------------------------------------------------------------------------
// Fast paths: plain tokens only. Each returns false, leaving `value` alone,
// for any token it does not fully understand; the slow path then decides.

// Optional '-', then 1 to 18 digits (a value that always fits 64 bits) not
// followed by another digit. Whatever comes after the digits is ignored, as
// strtoll ignores it.
bool plain_integer(std::string_view token, std::int64_t& value) noexcept {
    const char* p = token.data();
    const char* const end = p + token.size();
    bool negative = false;
    if (p != end && *p == '-') {
        negative = true;
        ++p;
    }
    const char* const digits = p;
    std::uint64_t magnitude = 0;
    for (int block = 0; block < 2 && end - p >= 8; ++block) {
        const std::uint64_t word = detail::load_eight(p);
        if (!detail::eight_digits(word)) break;
        magnitude = magnitude * 100000000 + detail::eight_digit_value(word);
        p += 8;
    }
    const char* const limit = end - digits > 18 ? digits + 18 : end;
    for (; p < limit && is_digit(*p); ++p) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p == digits || (p != end && is_digit(*p))) return false;
    const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
    value = negative ? -signed_magnitude : signed_magnitude;
    return true;
}

// Optional '-', then a plain decimal (detail::plain_decimal) not followed by
// a character that strtod could take as the rest of the number: an exponent
// ('e', 'E') or a hexadecimal prefix ('x', 'X'); anything else after it is
// ignored, as strtod ignores it. The decimal point is '.', that of the "C"
// numeric locale, which CPython leaves in place (it sets only LC_CTYPE from
// the environment).
bool plain_real(std::string_view token, double& value) noexcept {
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view unsigned_part = token.substr(negative ? 1 : 0);
    std::size_t length = 0;
    while (length < unsigned_part.size() && is_digit(unsigned_part[length])) ++length;
    if (length < unsigned_part.size() && unsigned_part[length] == '.') {
        ++length;
        while (length < unsigned_part.size() && is_digit(unsigned_part[length])) ++length;
    }
    if (length < unsigned_part.size()) {
        const char next = unsigned_part[length];
        if (next == 'e' || next == 'E' || next == 'x' || next == 'X') return false;
    }
    double magnitude;
    if (!detail::plain_decimal(unsigned_part.substr(0, length), magnitude)) return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

namespace detail {

std::int64_t parse_other_integer(std::string_view token) {
    std::int64_t value;
    if (plain_integer(token, value)) return value;
    return slow_integer(token);
}

bool parse_other_flag(std::string_view token) {
    std::int64_t value;
    if (plain_integer(token, value)) {
        if (value < INT_MIN || value > INT_MAX) throw std::out_of_range(kFlagRange);
        return value != 0;
    }
    return slow_flag(token);
}

double parse_other_real(std::string_view token) {
    double value;
    if (plain_real(token, value)) return value;
    return slow_real(token);
}

}  // namespace detail

}  // namespace tessaline
