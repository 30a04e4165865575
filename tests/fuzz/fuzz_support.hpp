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

#include "reference_text.hpp"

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

// The reference model's text rules (lines, tokens, reports) by their plain names.
using namespace tessaline::reference;

// Runs `load` on the damaged compressed file at `path`: it must print nothing
// on standard output, and its last report line must say that the stream at
// `path` ends early or is corrupt.
template <class Load>
void expect_damage_reported(const std::string& path, Load&& load) {
    std::string reports;
    std::string printed;
    {
        const ConsoleCapture capture;
        load();
        reports = capture.err();
        printed = capture.out();
    }
    expect_equal("damaged stream: standard output", "", printed);
    const std::string early = "Compressed data ends early: " + path + "\n";
    const std::string corrupt = "Compressed data is corrupt: " + path + "\n";
    if (!reports.ends_with(early) && !reports.ends_with(corrupt)) {
        disagreement("damaged stream: last report", early + " or " + corrupt, reports);
    }
}

}  // namespace tessaline::fuzz
