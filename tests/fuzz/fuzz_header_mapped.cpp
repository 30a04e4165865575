// The header-mapped loader on whole files: the input is written to a file and
// loaded; the kept entries (every field, bit for bit, in order) and the
// standard-error reports must equal those of the plain reference, which looks
// every column up by name on every row and converts with the standard
// functions. Also checks decode_header_mapped_row line by line, and the
// replay's reading of the file in two halves (meeting at the middle of the
// rows, whatever the file's size): the same events and the same reports.
// A gzip or Zstandard input is loaded as the text it holds (found by the
// reference decompressors); a damaged one must only end in its report line.
// Every text is loaded again from a gzip and from a Zstandard copy.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ingest/csv_header.hpp"
#include "ingest/header_mapped_loader.hpp"
#include "reference_decoding.hpp"
#include "reference_decompression.hpp"
#include "replay/engine/load_events.hpp"
#include "replay/engine/replay_event.hpp"

namespace {

std::string decode_one(std::string_view line, const tessaline::CSVHeader& header) {
    try {
        return tessaline::fuzz::describe(tessaline::decode_header_mapped_row(line, header));
    } catch (const std::exception& failure) {
        return std::string("failed: ") + failure.what();
    }
}

std::string reference_one(std::string_view line, std::string_view header_row) {
    try {
        return tessaline::fuzz::describe(tessaline::fuzz::reference_header_mapped_row(
            tessaline::fuzz::reference_header_names(header_row), tessaline::fuzz::reference_tokens(line)));
    } catch (const tessaline::fuzz::ReferenceFailure& failure) {
        return std::string("failed: ") + failure.what();
    }
}

std::string describe_event(const tessaline::ReplayEvent& event) {
    return tessaline::fuzz::bits_of(event.price) + " " + tessaline::fuzz::bits_of(event.quantity) + " " +
           std::to_string(static_cast<int>(event.kind)) + (event.is_buyer_market_maker ? " 1\n" : " 0\n");
}

void expect_load(const std::string& path, const tessaline::DecodedEntryList& expected,
                 const std::string& expected_reports) {
    tessaline::DecodedEntryList actual;
    std::string reports;
    std::string printed;
    {
        const tessaline::fuzz::ConsoleCapture capture;
        actual = tessaline::load_header_mapped_csv(path);
        reports = capture.err();
        printed = capture.out();
    }
    tessaline::fuzz::expect_equal("load_header_mapped_csv entries", tessaline::fuzz::describe(expected),
                                  tessaline::fuzz::describe(actual));
    tessaline::fuzz::expect_equal("load_header_mapped_csv reports", expected_reports, reports);
    tessaline::fuzz::expect_equal("load_header_mapped_csv standard output", "", printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = tessaline::fuzz::scratch_dir() + "/header_mapped.csv";
    static const std::string compressed_path = tessaline::fuzz::scratch_dir() + "/header_mapped.csv.x";
    tessaline::fuzz::write_file(path, data, size);
    const tessaline::fuzz::ReferenceText reference =
        tessaline::fuzz::reference_text({reinterpret_cast<const char*>(data), size});
    if (!reference.clean) {
        tessaline::fuzz::expect_damage_reported(path, [&] { tessaline::load_header_mapped_csv(path); });
        return 0;
    }
    const std::string_view file = reference.text;

    tessaline::DecodedEntryList expected;
    std::string expected_reports;
    tessaline::fuzz::reference_header_mapped_load(file, expected, expected_reports);
    expect_load(path, expected, expected_reports);
    for (const std::string& copy : {tessaline::fuzz::gzip_of(file), tessaline::fuzz::zstd_of(file)}) {
        tessaline::fuzz::write_file(compressed_path, reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size());
        expect_load(compressed_path, expected, expected_reports);
    }

    std::string halves_reports;
    std::string halves_events;
    {
        const tessaline::fuzz::ConsoleCapture capture;
        const tessaline::EventLog events = tessaline::load_events(path, 1);
        halves_reports = capture.err();
        events.for_each([&](const tessaline::ReplayEvent& event) { halves_events += describe_event(event); });
    }
    std::string expected_events;
    for (const tessaline::DecodedEntry& entry : expected) {
        expected_events += describe_event(tessaline::to_replay_event(entry));
    }
    tessaline::fuzz::expect_equal("load_events in two halves: events", expected_events, halves_events);
    tessaline::fuzz::expect_equal("load_events in two halves: reports", expected_reports, halves_reports);

    // The single-row decoder, with the input's first line as the header.
    const auto lines = tessaline::fuzz::reference_lines(file);
    if (lines.size() >= 2) {
        const tessaline::CSVHeader header(lines[0]);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            tessaline::fuzz::expect_equal("decode_header_mapped_row", reference_one(lines[i], lines[0]),
                                          decode_one(lines[i], header));
        }
    }
    return 0;
}
