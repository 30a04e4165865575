#include "book/side_total_batch.hpp"

#include <algorithm>
#include <cstring>

namespace tessaline {

namespace {

// Eight registers of four lanes: one lane per state. The additions of one
// level go to eight independent chains, enough to keep the adders busy; a
// processor without 256-bit registers does each in two halves.
using Lanes = double __attribute__((vector_size(32)));
constexpr std::size_t kWidth = sizeof(Lanes) / sizeof(double);
constexpr std::size_t kRegisters = SideTotalBatch::kStates / kWidth;
static_assert(kRegisters * kWidth == SideTotalBatch::kStates);

// The fold itself, written once and built twice: for the processors with
// 256-bit vector arithmetic and for any other, picked when the library loads
// (not in sanitizer builds, whose runtime is not ready that early).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TESSALINE_NO_TARGET_CLONES)
#define TESSALINE_FOLD_TARGETS __attribute__((target_clones("avx2", "default")))
#else
#define TESSALINE_FOLD_TARGETS
#endif

// total + quantity with the running total as the first operand, as an
// optimised plain loop `total += quantity` has it; when both are NaN, the
// first operand's NaN is the result. Written out on x86-64, where a compiler
// would otherwise be free to swap the two (and does, in some builds).
inline double add_to_total(double total, double quantity) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm("addsd %1, %0" : "+x"(total) : "x"(quantity));
    return total;
#else
    return total + quantity;
#endif
}

// Walks the side's levels now (after the last recorded change), best
// first, together with the slots between them, in the side's order: calls
// add_level(quantity) for each plain level and add_slot(place) for each slot.
// A slot that is a level of the last state stands for the level it is.
template <class AddLevel, class AddSlot>
inline void walk_side(const std::size_t* plain_before, const std::uint32_t* present, std::size_t slot_count,
                      std::size_t plain_levels, std::size_t states, const double* quantities_worst_first,
                      std::size_t levels, AddLevel&& add_level, AddSlot&& add_slot) {
    const double* level = quantities_worst_first + levels;
    const auto add_plain = [&](std::size_t count) {
        for (const double* stop = level - count; level != stop;) add_level(*--level);
    };
    const std::uint32_t last_state = std::uint32_t{1} << (states - 1);
    std::size_t plain_done = 0;
    for (std::size_t place = 0; place < slot_count; ++place) {
        add_plain(plain_before[place] - plain_done);
        plain_done = plain_before[place];
        add_slot(place);
        if (present[place] & last_state) --level;
    }
    add_plain(plain_levels - plain_done);
}

TESSALINE_FOLD_TARGETS
void fold_states(const SideTotalBatch::SlotQuantities* slots, const std::uint8_t* slot_at,
                 const std::size_t* plain_before, const std::uint32_t* present, std::size_t slot_count,
                 std::size_t plain_levels, std::size_t states, const double* quantities_worst_first, std::size_t levels,
                 double* totals) noexcept {
    Lanes sums[kRegisters];
    for (Lanes& sum : sums) sum = Lanes{} + 0.0;  // +0.0 in every lane
    walk_side(
        plain_before, present, slot_count, plain_levels, states, quantities_worst_first, levels,
        [&sums](double quantity) {
            for (Lanes& sum : sums) sum += quantity;
        },
        [&](std::size_t place) {
            const double* quantities = slots[slot_at[place]].in_state.data();
            for (std::size_t reg = 0; reg < kRegisters; ++reg) {
                Lanes lanes;
                std::memcpy(&lanes, quantities + reg * kWidth, sizeof lanes);
                sums[reg] += lanes;
            }
        });
    double lanes[SideTotalBatch::kStates];
    static_assert(sizeof lanes == sizeof sums);
    std::memcpy(lanes, sums, sizeof lanes);
    std::memcpy(totals, lanes, states * sizeof(double));
}

}  // namespace

SideTotalBatch::Location SideTotalBatch::locate(std::size_t position, std::size_t state) const noexcept {
    // Slots exist only from the batch's first change on, so state > 0 where there are any.
    const std::uint32_t before = std::uint32_t{1} << ((state - 1) & (kStates - 1));
    std::size_t plain_done = 0;
    std::size_t levels_before = 0;  // of the state before `state`, in front of where the walk is
    for (std::size_t place = 0; place < slot_count_; ++place) {
        const std::size_t gap = plain_before_[place] - plain_done;
        if (position < levels_before + gap) return {place, false, plain_done + (position - levels_before)};
        levels_before += gap;
        plain_done = plain_before_[place];
        if (present_[place] & before) {
            if (position == levels_before) return {place, true, 0};
            ++levels_before;
        }
    }
    return {slot_count_, false, plain_done + (position - levels_before)};
}

std::size_t SideTotalBatch::add_slot(std::size_t place, std::size_t plain_before) noexcept {
    const auto shift = [place, this](auto& by_place) {
        std::copy_backward(by_place.begin() + static_cast<std::ptrdiff_t>(place),
                           by_place.begin() + static_cast<std::ptrdiff_t>(slot_count_),
                           by_place.begin() + static_cast<std::ptrdiff_t>(slot_count_ + 1));
    };
    shift(slot_at_);
    shift(plain_before_);
    shift(present_);
    const std::size_t slot = slot_count_++;
    slot_at_[place] = static_cast<std::uint8_t>(slot);
    plain_before_[place] = plain_before;
    return slot;
}

void SideTotalBatch::record(const LevelChange& change) noexcept {
    const std::size_t state = states_++;
    if (change.kind == LevelChange::Kind::None) return;  // every slot already holds its quantity in later states
    const Location at = locate(change.position, state);
    const std::uint32_t from_now = ~std::uint32_t{0} << state;  // this state and the later ones
    const std::size_t place = at.place;
    const bool new_slot = change.kind == LevelChange::Kind::Inserted || !at.hit;
    double before = 0.0;  // a new slot's quantity in the states before this one
    if (change.kind == LevelChange::Kind::Inserted) {
        add_slot(place, at.hit ? plain_before_[place] : at.plain);
        present_[place] = 0;
    } else if (!at.hit) {
        // A plain level gets a slot: the slots after it have one plain level fewer before them.
        add_slot(place, at.plain);
        for (std::size_t later = place + 1; later < slot_count_; ++later) --plain_before_[later];
        --plain_levels_;
        present_[place] = ~from_now;
        before = change.old_quantity;
    }
    auto& quantity = slots_[slot_at_[place]].in_state;
    const auto now = quantity.begin() + static_cast<std::ptrdiff_t>(state);
    if (new_slot) std::fill(quantity.begin(), now, before);
    if (change.kind == LevelChange::Kind::Removed) {
        present_[place] &= ~from_now;
        std::fill(now, quantity.end(), 0.0);
    } else {
        present_[place] |= from_now;
        std::fill(now, quantity.end(), change.new_quantity);
    }
}

void SideTotalBatch::totals(std::span<const double> quantities_worst_first, double* totals) const noexcept {
    if (states_ == 0) return;
    fold_states(slots_.data(), slot_at_.data(), plain_before_.data(), present_.data(), slot_count_, plain_levels_,
                states_, quantities_worst_first.data(), quantities_worst_first.size(), totals);
    // Which NaN an addition of two NaNs gives depends on the order of its
    // operands, which a compiler may swap, in vector code above all: a NaN
    // total is folded again one level at a time, as a plain loop over the
    // side does, the running total always the first operand.
    for (std::size_t state = 0; state < states_; ++state) {
        if (totals[state] != totals[state]) totals[state] = plain_total(state, quantities_worst_first);
    }
}

double SideTotalBatch::plain_total(std::size_t state, std::span<const double> quantities_worst_first) const noexcept {
    const std::uint32_t in_state = std::uint32_t{1} << state;
    double total = 0.0;
    walk_side(
        plain_before_.data(), present_.data(), slot_count_, plain_levels_, states_, quantities_worst_first.data(),
        quantities_worst_first.size(), [&total](double quantity) { total = add_to_total(total, quantity); },
        [&](std::size_t place) {
            if (present_[place] & in_state) total = add_to_total(total, slots_[slot_at_[place]].in_state[state]);
        });
    return total;
}

}  // namespace tessaline
