#pragma once
// The one position search both book implementations share: a lower bound over
// a side kept best-first. A level is passed over when it comes strictly before
// `price` in the side's order (asks: level < price, bids: level > price).
//
// The halving below is written out rather than left to std::lower_bound so that
// the probed positions, and with them the outcome on sides that hold a NaN
// price (which no order sorts), are fixed by this code alone.

#include <cstddef>

namespace tessaline {

template <bool IsAsk, class PriceAt>
inline std::size_t lower_bound_price(std::size_t size, double price, PriceAt price_at) noexcept {
    std::size_t first = 0;
    std::size_t count = size;
    while (count > 0) {
        const std::size_t half = count / 2;
        const double level = price_at(first + half);
        const bool passed_over = IsAsk ? level < price : level > price;
        // Selects rather than branches: which way a probe goes is as good as
        // random, so a branch here would mispredict about every other step.
        first = passed_over ? first + half + 1 : first;
        count = passed_over ? count - half - 1 : half;
    }
    return first;
}

// The same position on a side that holds no NaN price, stored worst first
// (the best level last). There the levels passed over are exactly the first
// ones in the side's order, whichever are probed, so they can be counted
// instead of searched for. Most changes come near the best price: the best
// kTop levels are compared all at once (no branch to mispredict), and only
// when every one of them is passed over is the rest halved.
template <bool IsAsk>
inline std::size_t lower_bound_price_in_order(const double* worst_first, std::size_t size, double price) noexcept {
    constexpr std::size_t kTop = 8;
    if (size < kTop) {
        return lower_bound_price<IsAsk>(size, price, [&](std::size_t i) { return worst_first[size - 1 - i]; });
    }
    const double* const top = worst_first + (size - kTop);
    std::size_t passed = 0;
    for (std::size_t i = 0; i < kTop; ++i) passed += IsAsk ? top[i] < price : top[i] > price;
    if (passed < kTop) return passed;
    // Worst first, the levels passed over are the last ones: find the first
    // of them. Written so that the compiler selects (cmov) rather than
    // branches; a branch would mispredict about every other probe.
    const std::size_t rest = size - kTop;
    if (rest == 0) return kTop;
    const double* base = worst_first;
    std::size_t count = rest;
    while (count > 1) {
        const std::size_t half = count / 2;
        const double level = base[half - 1];
        const bool passed_over = IsAsk ? level < price : level > price;
        base = passed_over ? base : base + half;
        count -= half;
    }
    const bool last_passed_over = IsAsk ? *base < price : *base > price;
    const auto first_passed = static_cast<std::size_t>(base - worst_first) + (last_passed_over ? 0 : 1);
    return kTop + (rest - first_passed);
}

}  // namespace tessaline
