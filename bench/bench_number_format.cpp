// The metrics CSV's number format: format_number on values as a metrics
// table holds them (best and mid prices, imbalances in (-1, 1), a gap of
// zero, the odd large value), against std::to_chars with the same format,
// the routine it stands in for.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/number_format.hpp"

namespace {

// One kind of value at a time, cycled so that no two calls in a row format the same one.
std::vector<double> values_of(int kind) {
    std::vector<double> values;
    for (int i = 0; i < 1024; ++i) {
        switch (kind) {
            case 0: values.push_back(61800.0 + 0.1 * (i % 500)); break;                  // prices
            case 1: values.push_back(-0.95 + 1.9 * (i * 0.7548776662) / 1024.0); break;  // imbalances
            case 2: values.push_back(i % 2 == 0 ? -0.001 * (i % 7) : 0.5); break;        // short ones
            default: values.push_back(1234567.0 * (i + 1)); break;                       // exponent form
        }
    }
    return values;
}

template <class Format>
void run(benchmark::State& state, Format format) {
    const std::vector<double> values = values_of(static_cast<int>(state.range(0)));
    char text[tessaline::kNumberBufferSize];
    std::size_t i = 0;
    for (auto _ : state) {
        char* end = format(text, values[i++ % values.size()]);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FormatNumber(benchmark::State& state) {
    run(state, [](char* out, double value) { return tessaline::format_number(out, value); });
}
void BM_ToChars(benchmark::State& state) {
    run(state, [](char* out, double value) {
        return std::to_chars(out, out + tessaline::kNumberBufferSize, value, std::chars_format::general, 6).ptr;
    });
}

// Arguments: 0 prices, 1 imbalances, 2 short values, 3 values shown with an exponent.
BENCHMARK(BM_FormatNumber)->DenseRange(0, 3);
BENCHMARK(BM_ToChars)->DenseRange(0, 3);

}  // namespace
