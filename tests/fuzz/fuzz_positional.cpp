// The positional loader under each of its nine file-name layouts (three
// streams by three markets). The first input byte chooses the layout, the
// rest is the file, written under a conventional name and loaded. Kept
// entries and reports must equal those of the plain reference decoder, which
// reads the position tables field by field with the standard conversions.
// A gzip or Zstandard input is loaded as the text it holds (a damaged one
// must only end in its report line), and every text again from a gzip and a
// Zstandard copy named with .gz / .zst after the conventional name.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "ingest/csv_name.hpp"
#include "ingest/positional_loader.hpp"
#include "reference_decoding.hpp"
#include "reference_decompression.hpp"

namespace {

struct Layout {
    const char* file_name;
    tessaline::Market market;
    tessaline::StreamType stream_type;
};

using tessaline::Market;
using tessaline::StreamType;

constexpr Layout kLayouts[] = {
    {"difference_depth_spot_btcusdt_fuzz.csv", Market::SPOT, StreamType::DIFFERENCE_DEPTH_STREAM},
    {"difference_depth_usd_m_futures_btcusdt_fuzz.csv", Market::USD_M_FUTURES, StreamType::DIFFERENCE_DEPTH_STREAM},
    {"difference_depth_coin_m_futures_btcusd_perp_fuzz.csv", Market::COIN_M_FUTURES,
     StreamType::DIFFERENCE_DEPTH_STREAM},
    {"trade_spot_btcusdt_fuzz.csv", Market::SPOT, StreamType::TRADE_STREAM},
    {"trade_usd_m_futures_btcusdt_fuzz.csv", Market::USD_M_FUTURES, StreamType::TRADE_STREAM},
    {"trade_coin_m_futures_btcusd_perp_fuzz.csv", Market::COIN_M_FUTURES, StreamType::TRADE_STREAM},
    {"depth_snapshot_spot_btcusdt_fuzz.csv", Market::SPOT, StreamType::DEPTH_SNAPSHOT},
    {"depth_snapshot_usd_m_futures_btcusdt_fuzz.csv", Market::USD_M_FUTURES, StreamType::DEPTH_SNAPSHOT},
    {"depth_snapshot_coin_m_futures_btcusd_perp_fuzz.csv", Market::COIN_M_FUTURES, StreamType::DEPTH_SNAPSHOT},
};

std::string decode_one(const tessaline::CSVNameInfo& info, std::string_view line) {
    try {
        return tessaline::fuzz::describe(tessaline::decode_positional_row(info, line));
    } catch (const std::exception& failure) {
        return std::string("failed: ") + failure.what();
    }
}

std::string reference_one(const tessaline::CSVNameInfo& info, std::string_view line) {
    try {
        return tessaline::fuzz::describe(tessaline::fuzz::reference_positional_row(info, line));
    } catch (const tessaline::fuzz::ReferenceFailure& failure) {
        return std::string("failed: ") + failure.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Layout& layout = kLayouts[data[0] % (sizeof kLayouts / sizeof kLayouts[0])];
    const std::string path = tessaline::fuzz::scratch_dir() + "/" + layout.file_name;
    tessaline::fuzz::write_file(path, data + 1, size - 1);
    const tessaline::fuzz::ReferenceText reference =
        tessaline::fuzz::reference_text({reinterpret_cast<const char*>(data + 1), size - 1});
    if (!reference.clean) {
        tessaline::fuzz::expect_damage_reported(path, [&] { tessaline::load_positional_csv(path); });
        return 0;
    }
    const std::string_view file = reference.text;

    const tessaline::CSVNameInfo info = tessaline::parse_csv_name(path);
    if (info.market != layout.market || info.stream_type != layout.stream_type) {
        tessaline::fuzz::disagreement("parse_csv_name", layout.file_name, path);
    }

    tessaline::DecodedEntryList expected;
    std::string expected_reports;
    tessaline::fuzz::reference_positional_load(info, file, expected, expected_reports);

    const std::string gz_path = path + ".gz";
    const std::string zst_path = path + ".zst";
    const std::string gz = tessaline::fuzz::gzip_of(file);
    const std::string zst = tessaline::fuzz::zstd_of(file);
    tessaline::fuzz::write_file(gz_path, reinterpret_cast<const std::uint8_t*>(gz.data()), gz.size());
    tessaline::fuzz::write_file(zst_path, reinterpret_cast<const std::uint8_t*>(zst.data()), zst.size());
    for (const std::string* loaded : {&path, &gz_path, &zst_path}) {
        tessaline::DecodedEntryList actual;
        std::string reports;
        std::string printed;
        {
            const tessaline::fuzz::ConsoleCapture capture;
            actual = tessaline::load_positional_csv(*loaded);
            reports = capture.err();
            printed = capture.out();
        }
        tessaline::fuzz::expect_equal("load_positional_csv entries", tessaline::fuzz::describe(expected),
                                      tessaline::fuzz::describe(actual));
        tessaline::fuzz::expect_equal("load_positional_csv reports", expected_reports, reports);
        tessaline::fuzz::expect_equal("load_positional_csv standard output", "", printed);
    }

    for (std::string_view line : tessaline::fuzz::reference_lines(file)) {
        tessaline::fuzz::expect_equal("decode_positional_row", reference_one(info, line), decode_one(info, line));
    }
    return 0;
}
