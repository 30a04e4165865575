// The token conversions on cells as they stand in recorded files (times,
// update ids, prices and quantities of the three markets, flags), the fast
// paths against the reference:: slow paths that follow the C library routines.
// A few unusual tokens show the cost of falling back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>

#include "ingest/conversions.hpp"
#include "reference_conversions.hpp"

namespace {

template <typename Parse>
void run(benchmark::State& state, Parse parse, std::string_view token) {
    for (auto _ : state) {
        std::string_view input = token;
        benchmark::DoNotOptimize(input);
        auto value = parse(input);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(token.size()));
}

void BM_ParseInteger(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::parse_integer(t); }, token);
}
void BM_ParseIntegerReference(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::reference::parse_integer(t); }, token);
}
void BM_ParseFlag(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::parse_flag(t); }, token);
}
void BM_ParseFlagReference(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::reference::parse_flag(t); }, token);
}
void BM_ParseReal(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::parse_real(t); }, token);
}
void BM_ParseRealReference(benchmark::State& state, std::string_view token) {
    run(
        state, [](std::string_view t) { return tessaline::reference::parse_real(t); }, token);
}

// Times in ms, update ids, trade ids.
#define INTEGER_TOKENS(bench)                             \
    BENCHMARK_CAPTURE(bench, time_ms, "1723161255319");   \
    BENCHMARK_CAPTURE(bench, update_id, "5100799661625"); \
    BENCHMARK_CAPTURE(bench, trade_id, "5202612912");     \
    BENCHMARK_CAPTURE(bench, small, "35");                \
    BENCHMARK_CAPTURE(bench, unusual_leading_blank, " 12.7")

INTEGER_TOKENS(BM_ParseInteger);
INTEGER_TOKENS(BM_ParseIntegerReference);

#define FLAG_TOKENS(bench)               \
    BENCHMARK_CAPTURE(bench, zero, "0"); \
    BENCHMARK_CAPTURE(bench, one, "1");  \
    BENCHMARK_CAPTURE(bench, unusual_signed, "-1")

FLAG_TOKENS(BM_ParseFlag);
FLAG_TOKENS(BM_ParseFlagReference);

// USD-margined price and quantity, spot price and quantity, coin-margined price.
#define REAL_TOKENS(bench)                                  \
    BENCHMARK_CAPTURE(bench, usd_m_price, "61800.20");      \
    BENCHMARK_CAPTURE(bench, usd_m_quantity, "0.014");      \
    BENCHMARK_CAPTURE(bench, spot_price, "61837.63000000"); \
    BENCHMARK_CAPTURE(bench, spot_quantity, "0.00118000");  \
    BENCHMARK_CAPTURE(bench, coin_m_price, "61804.7");      \
    BENCHMARK_CAPTURE(bench, integral, "35");               \
    BENCHMARK_CAPTURE(bench, unusual_exponent, "6.18002e4")

REAL_TOKENS(BM_ParseReal);
REAL_TOKENS(BM_ParseRealReference);

}  // namespace
