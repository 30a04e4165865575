// Token conversions: the edge cases as tables, then the fast paths compared
// with the standard functions over many generated tokens.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ingest/conversions.hpp"
#include "reference_conversions.hpp"

namespace tessaline {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// One outcome as text: "= value" or "<error kind>: <message>". Reals are
// written in hexadecimal so that every bit (the sign of zero included) counts.
std::string show(std::int64_t value) { return "= " + std::to_string(value); }
// A plain int converts equally well to all three show overloads and would not compile, hence the
// std::int64_t{...} in the tables. The return type of a conversion picks the overload the same
// way.
std::string show(bool value) { return value ? "= true" : "= false"; }
// With %a the text of -0.0 has a minus sign and differs from that of 0.0, which == would call
// equal. Two NaNs of the same sign give the same text and so count as equal, which comparing
// doubles would deny. The longest finite form, such as -0x1.fffffffffffffp-1022, has 24 characters
// and fits.
std::string show(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "= %a", value);
    return text;
}

// Turns a result or an exception into one string, so a single EXPECT_EQ checks value, exception
// type and message together. An exception of another type is not caught here and fails the test.
template <class Convert>
std::string outcome(Convert convert, std::string_view token) {
    try {
        return show(convert(token));
    } catch (const std::invalid_argument& error) {
        return "invalid_argument: "s + error.what();
    } catch (const std::out_of_range& error) {
        return "out_of_range: "s + error.what();
    }
}

// check_integer as a conversion: true once the token has passed.
bool checked_integer(std::string_view token) {
    check_integer(token);
    return true;
}

// The token is a view so that it can hold NUL bytes. Such rows use the sv suffix, since a view
// made from a plain literal ends at the first NUL.
struct Case {
    std::string_view token;
    std::string expected;
};

const std::string kBadInteger = "invalid_argument: invalid stoll argument";
const std::string kIntegerRange = "out_of_range: stoll argument out of range";
const std::string kBadFlag = "invalid_argument: invalid stoi argument";
const std::string kFlagRange = "out_of_range: stoi argument out of range";
const std::string kBadReal = "invalid_argument: invalid stod argument";
const std::string kRealRange = "out_of_range: stod argument out of range";

TEST(IngestConversions, IntegerTakesTheLongestDecimalPrefix) {
    // The value is the run of decimal digits after optional blanks and one sign: "1e5" stops at
    // the e and gives 1, "0x1A" stops at the x and gives 0. Overflow is judged on the whole run,
    // so many nines followed by x are out of range. Tokens such as "12\0" "34" are written in two
    // pieces because \034 in one piece would be a single octal escape.
    const Case cases[] = {
        {"0", show(std::int64_t{0})},
        {"123", show(std::int64_t{123})},
        {"-42", show(std::int64_t{-42})},
        {"+7", show(std::int64_t{7})},
        {"-0", show(std::int64_t{0})},
        {"007", show(std::int64_t{7})},
        {" \t\n\v\f\r5", show(std::int64_t{5})},
        {"12.7", show(std::int64_t{12})},
        {"12abc", show(std::int64_t{12})},
        {"1e5", show(std::int64_t{1})},
        {"0x1A", show(std::int64_t{0})},
        {"12 34", show(std::int64_t{12})},
        {"12\0"
         "34"sv,
         show(std::int64_t{12})},
        {"123456789012345678", show(std::int64_t{123456789012345678})},
        {"1234567890123456789", show(std::int64_t{1234567890123456789})},
        {"9223372036854775807", show(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", show(std::numeric_limits<std::int64_t>::min())},
        {"00000000000000000000000042", show(std::int64_t{42})},
        {"1234567:9", show(std::int64_t{1234567})},
        {"12345678/0", show(std::int64_t{12345678})},
        {"-1234567890123456:", show(std::int64_t{-1234567890123456})},
        {"9223372036854775808", kIntegerRange},
        {"-9223372036854775809", kIntegerRange},
        {"99999999999999999999999x", kIntegerRange},
        {"", kBadInteger},
        {" ", kBadInteger},
        {"abc", kBadInteger},
        {"-", kBadInteger},
        {"+", kBadInteger},
        {"+-1", kBadInteger},
        {"- 1", kBadInteger},
        {".5", kBadInteger},
        {"\0"
         "12"sv,
         kBadInteger},
        {"\xEF\xBC\x91", kBadInteger},  // a full-width digit one
        // Sizes of ids and times (8 to 16 bytes) that are not all digits.
        {"x1723161254624", kBadInteger},
        {"+-1723161254624", kBadInteger},
        {"\0"
         "1723161254624"sv,
         kBadInteger},
        {"        ", kBadInteger},
        {"1234567\0"
         "89"sv,
         show(std::int64_t{1234567})},
        {"17231612546245x9", show(std::int64_t{17231612546245})},
    };
    // Each token goes through the parser under test and the reference, so a wrong expectation in
    // the table shows up as a failure of both.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(parse_integer, c.token), c.expected) << "token: " << c.token;
        EXPECT_EQ(outcome(reference::parse_integer, c.token), c.expected) << "token: " << c.token;
        // Checking fails as parsing does and passes wherever parsing gives a value.
        const bool fails = c.expected.rfind("= ", 0) != 0;
        // rfind with position 0 can match at the very start alone, so it tests for a prefix. An
        // expected "= 12" becomes "= true" here, while an error text is kept: check_integer must
        // throw the same type with the same message as parse_integer.
        EXPECT_EQ(outcome(checked_integer, c.token), fails ? c.expected : show(true)) << "token: " << c.token;
    }
}

TEST(IngestConversions, FlagIsA32BitIntegerThatIsNotZero) {
    // The token is read as an integer prefix and then compared with zero: "0.9" reads 0 and is
    // false, "-1" is true. 2147483647 passes, and 2147483648 is out of range rather than true.
    // Errors name stoi, where parse_integer names stoll.
    const Case cases[] = {
        {"0", show(false)},
        {"00", show(false)},
        {"-0", show(false)},
        {"+0", show(false)},
        {" 0", show(false)},
        {"0.9", show(false)},
        {"1", show(true)},
        {"2", show(true)},
        {"-1", show(true)},
        {"1x", show(true)},
        {"2147483647", show(true)},
        {"-2147483648", show(true)},
        {"4294967296", kFlagRange},  // 2^32: no wrapping round to 0
        {"2147483648", kFlagRange},
        {"-2147483649", kFlagRange},
        {"99999999999999999999", kFlagRange},
        {"true", kBadFlag},
        {"", kBadFlag},
        {"-", kBadFlag},
        {"\0"
         "1"sv,
         kBadFlag},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(parse_flag, c.token), c.expected) << "token: " << c.token;
        EXPECT_EQ(outcome(reference::parse_flag, c.token), c.expected) << "token: " << c.token;
    }
}

TEST(IngestConversions, RealTakesTheLongestPrefixThatIsANumber) {
    const double inf = std::numeric_limits<double>::infinity();
    // Prefixes decide the odd rows: "infinit" reads inf, "1e+" reads 1 and "0xg" reads the 0.
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to 2^53. The smallest
    // normal double passes, while 1e-320, which a double could hold with fewer bits, is out of
    // range. "1.5\0e3" would be 1500 if the NUL did not end the number.
    const Case cases[] = {
        {"1.5", show(1.5)},
        {" 1.5", show(1.5)},
        {"1.5x", show(1.5)},
        {"1.5,", show(1.5)},
        {"1.2.3", show(1.2)},
        {"-2.25", show(-2.25)},
        {"+3.5", show(3.5)},
        {".5", show(0.5)},
        {"-.5", show(-0.5)},
        {"5.", show(5.0)},
        {"0", show(0.0)},
        {"-0", show(-0.0)},
        {"-0.0", show(-0.0)},
        {"0.1", show(0.1)},
        {"37000.12345678", show(37000.12345678)},
        {"0.30000000000000004", show(0.30000000000000004)},
        {"9007199254740993", show(9007199254740992.0)},  // rounds to even
        {"123456789012345678901234567890", show(123456789012345678901234567890.0)},
        {"1e3", show(1000.0)},
        {"1E-2", show(0.01)},
        {"1.e1", show(10.0)},
        {"1e", show(1.0)},
        {"1e+", show(1.0)},
        {"1.5e-", show(1.5)},
        {"0x1p3", show(8.0)},
        {"0X1.8", show(1.5)},
        {"0x", show(0.0)},
        {"0xg", show(0.0)},
        {"inf", show(inf)},
        {"-Infinity", show(-inf)},
        {"infinit", show(inf)},
        {"1.5\0"
         "e3"sv,
         show(1.5)},
        {"2.2250738585072014e-308", show(std::numeric_limits<double>::min())},
        {"1.7976931348623157e308", show(std::numeric_limits<double>::max())},
        {"1e309", kRealRange},
        {"-1e309", kRealRange},
        {"1e-320", kRealRange},  // subnormal
        {"4.9e-324", kRealRange},
        {"1e-400", kRealRange},
        {"", kBadReal},
        {" ", kBadReal},
        {".", kBadReal},
        {"-", kBadReal},
        {"-.", kBadReal},
        {"e5", kBadReal},
        {"abc", kBadReal},
        {"\0"
         "1.5"sv,
         kBadReal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(parse_real, c.token), c.expected) << "token: " << c.token;
        EXPECT_EQ(outcome(reference::parse_real, c.token), c.expected) << "token: " << c.token;
    }
}

TEST(IngestConversions, RealReadsNotANumberForms) {
    for (std::string_view token : {"nan", "NAN", "-nan", "nan(123)", "nanx"}) {
        EXPECT_TRUE(std::isnan(parse_real(token))) << token;
    }
}

TEST(IngestConversions, SuccessLeavesErrnoAsItWas) {
    // EDOM stands for an error left by earlier code. The strto functions report overflow through
    // errno, so code around them tends to set it to 0 first; a conversion that did so without
    // putting the old value back would fail the check below.
    errno = EDOM;
    parse_integer("1");
    parse_integer(" 1");
    parse_real("1.5");
    parse_real("1e3");
    parse_flag("+1");
    EXPECT_EQ(errno, EDOM);
}

TEST(IngestConversions, ExactOneFlagIsTrueOnlyForTheOneCharacterOne) {
    // Unlike parse_flag, this conversion reads no prefix and throws on none of these tokens: "2"
    // and "-1" are true for parse_flag but false here, and "" and "true" give false where
    // parse_flag throws.
    EXPECT_TRUE(parse_exact_one_flag("1"));
    for (std::string_view token : {"", "0", "2", "-1", "01", "1 ", " 1", "true", "1.0"}) {
        EXPECT_FALSE(parse_exact_one_flag(token)) << token;
    }
}

// Builds tokens around the borders of the fast paths: signs, blanks, runs of
// digits of every length, dots, exponents, hexadecimal, words, NUL bytes and
// suffixes that do or do not continue a number.
class TokenGenerator {
public:
    // A fixed seed repeats the same tokens from run to run. uniform_int_distribution is not
    // specified bit for bit, so another standard library may give another sequence.
    explicit TokenGenerator(std::uint64_t seed) : random_(seed) {}

    std::string next() {
        switch (pick(5)) {
            case 0: return random_bytes();
            case 1: return bare_digits();
            default: return number_like();
        }
    }

private:
    // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap round to the largest
    // size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    std::string digits(std::size_t max_count) {
        std::string text;
        // The count may be 0, which lets number_like build tokens without a whole part or without
        // a fraction, such as ".5" and "5.".
        const std::size_t count = pick(max_count + 1);
        for (std::size_t i = 0; i < count; ++i) {
            // Lean towards zeros and nines to reach the limits; now and then
            // a byte just outside the digits ('/' and ':' border them).
            static constexpr std::string_view kNearDigits = "/:;?@ ";
            // Of the 40 kinds, 0 to 9 give a zero, 10 to 19 a nine, 39 a byte near the digits, and
            // the remaining 19 a uniform digit.
            const std::size_t kind = pick(40);
            text += kind < 10    ? '0'
                    : kind < 20  ? '9'
                    : kind == 39 ? kNearDigits[pick(kNearDigits.size())]
                                 : static_cast<char>('0' + pick(10));
        }
        return text;
    }

    // Nothing but digits, 1 to 20 of them (ids and times are such tokens),
    // now and then with one byte just outside the digits or a sign in front.
    std::string bare_digits() {
        std::string text;
        const std::size_t count = 1 + pick(20);
        for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('0' + pick(10));
        // The literal holds six characters, the last being an explicit NUL at index 5. One digit
        // is overwritten, so the length stays the same and the odd byte can stand at any position,
        // the first and last included.
        if (pick(4) == 0) text[pick(count)] = "/:.- \0"[pick(6)];
        if (pick(8) == 0) text.insert(0, 1, '-');
        return text;
    }

    std::string number_like() {
        // Empty entries are repeated to weigh the draw: half the leads and three of the seven
        // signs are empty. Doubled signs such as "--" make tokens that must be rejected.
        static const std::string_view kLead[] = {"", "", "", " ", "\t", "\n "};
        static const std::string_view kSign[] = {"", "", "", "-", "+", "--", "-+"};
        static const std::string_view kExponent[] = {"e", "E", "e+", "e-", "E-"};
        // Some suffixes continue the number instead of ending it: "x1" after a lone 0 makes 0x1,
        // which is 0 as an integer and 1 as a real.
        static const std::string_view kSuffix[] = {"",
                                                   "",
                                                   "",
                                                   "x",
                                                   "X",
                                                   "abc",
                                                   " ",
                                                   ",",
                                                   ".",
                                                   ".5",
                                                   "e",
                                                   "E",
                                                   "e+",
                                                   "x1",
                                                   "p3",
                                                   "\0"
                                                   "9"sv,
                                                   "inf",
                                                   "-"};
        static const std::string_view kSpecial[] = {"0x1p3",
                                                    "0x1.8p-2",
                                                    "0X",
                                                    "0x",
                                                    "inf",
                                                    "INF",
                                                    "infinity",
                                                    "nan",
                                                    "nan(1)",
                                                    "1e308",
                                                    "1e-308",
                                                    "1e-320",
                                                    "1e400",
                                                    "9223372036854775807",
                                                    "9223372036854775808",
                                                    "2147483647",
                                                    "2147483648",
                                                    "9007199254740993"};
        std::string token(kLead[pick(std::size(kLead))]);
        token += kSign[pick(std::size(kSign))];
        if (pick(8) == 0) {
            token += kSpecial[pick(std::size(kSpecial))];
        } else {
            // Up to 26 digits in a third of the draws reaches well past the 19 digits of a 64-bit
            // integer; leading zeros can still keep a long token in range.
            token += digits(pick(3) == 0 ? 26 : 20);
            if (pick(2) == 0) token += '.' + digits(pick(3) == 0 ? 26 : 12);
            // Up to four digits may follow, so both an exponent without digits ("1e", read as 1)
            // and one beyond the range of double ("1e400") can occur.
            if (pick(5) == 0) token += std::string(kExponent[pick(std::size(kExponent))]) + digits(4);
        }
        token += kSuffix[pick(std::size(kSuffix))];
        return token;
    }

    std::string random_bytes() {
        static constexpr std::string_view kAlphabet = "0123456789-+.eExXpP \t\0ainfINF,:/\xFF"sv;
        std::string token;
        const std::size_t length = pick(24);
        for (std::size_t i = 0; i < length; ++i) token += kAlphabet[pick(kAlphabet.size())];
        return token;
    }

    // All picks share this state, so adding or removing one changes the tokens that follow.
    std::mt19937_64 random_;
};

TEST(IngestConversions, FastPathsAgreeWithTheStandardFunctions) {
    TokenGenerator generator(20240611);
    int disagreements = 0;
    for (int i = 0; i < 100000 && disagreements < 20; ++i) {
        const std::string token = generator.next();
        const std::string integer = outcome(reference::parse_integer, token);
        const std::string flag = outcome(reference::parse_flag, token);
        const std::string real = outcome(reference::parse_real, token);
        EXPECT_EQ(outcome(parse_integer, token), integer) << "token: " << token;
        EXPECT_EQ(outcome(parse_flag, token), flag) << "token: " << token;
        EXPECT_EQ(outcome(parse_real, token), real) << "token: " << token;
        // A checked integer fails as a parsed one does, and passes where it passes.
        const std::string checked = outcome(checked_integer, token);
        const std::string expected_check = integer.rfind("= ", 0) == 0 ? show(true) : integer;
        EXPECT_EQ(checked, expected_check) << "token: " << token;
        // The whole condition is one bool added as 0 or 1, so a token counts once however many of
        // its conversions differ. The outcomes are computed again because EXPECT_EQ gives no
        // result back.
        disagreements += outcome(parse_integer, token) != integer || outcome(parse_flag, token) != flag ||
                         outcome(parse_real, token) != real || checked != expected_check;
    }
}

}  // namespace
}  // namespace tessaline
