#pragma once
// Shared pieces of the fuzz targets: a private scratch directory for the
// files the loaders read, capture of the module's console streams, plain
// reference versions of the line and cell cutting, and the check that stops
// a run with a readable report when the code under test and its reference
// disagree.
//
// The module writes its console lines through std::cout and std::cerr; the
// targets swap those streams' buffers so that every report can be compared
// with the expected text, while the sanitizers and libFuzzer keep writing to
// the real standard error through C stdio.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::fuzz {

// A directory of our own under $TMPDIR (or /tmp), made once per process and
// removed with its files when the process exits normally.
const std::string& scratch_dir();

// Replaces the file at `path` with exactly `size` bytes of `data`.
void write_file(const std::string& path, const std::uint8_t* data, std::size_t size);

// Redirects std::cout and std::cerr into strings for the lifetime of the object.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* saved_out_;
    std::streambuf* saved_err_;
};

// Prints `what` with the two sides of a disagreement (escaped) and aborts, so
// that libFuzzer saves the input as a crash.
[[noreturn]] void disagreement(std::string_view what, std::string_view expected, std::string_view actual);

inline void expect_equal(std::string_view what, std::string_view expected, std::string_view actual) {
    if (expected != actual) disagreement(what, expected, actual);
}

// Text with control and non-ASCII bytes escaped, for reports.
std::string escaped(std::string_view text);

// Lines of a whole file as the loaders must see them: cut at every line feed,
// which is not part of the line, nor is a carriage return right before it or
// ending a last line that has no line feed. No line follows a final line feed.
std::vector<std::string_view> reference_lines(std::string_view file);

// Tokens of one line, one character at a time: every comma ends a token, the
// text after the last comma is a further token only when it is not empty, and
// an empty line has none.
std::vector<std::string> reference_tokens(std::string_view line);

// The header row's names: every comma ends a name and the text after the last
// comma is always one more name (n commas give n + 1 names).
std::vector<std::string> reference_header_names(std::string_view row);

// The text a C string made of `text` holds: everything before its first NUL.
std::string c_string_of(std::string_view text);

// The expected standard-error line for a row that did not decode.
std::string report_of(std::string_view line, std::string_view message);

// Exact identity of a double (sign of zero and NaN payload included).
std::string bits_of(double value);

}  // namespace tessaline::fuzz
