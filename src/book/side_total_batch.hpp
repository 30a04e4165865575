#pragma once
// The total quantity of one side after each of several consecutive changes,
// computed for all of them at once.
//
// A side's total is the left fold from 0.0 over its quantities, best level
// first, with the rounding of every step: a serial chain of additions, so one
// total costs about an addition's latency per level. Consecutive states of a
// side differ in a few levels only, so their folds are laid side by side, one
// per lane of a few vector registers, and one pass over the levels advances
// all of them: each level is added to every state's sum at once. With enough
// states in flight the pass is bound by the adder's throughput instead of
// its latency.
//
// The lanes run over one common sequence of slots: the levels of the side as
// the batch started that no change touched ("plain" levels, the same in every
// state), and a slot of its own for every level a change touched, inserted or
// removed, holding its quantity in each state, 0.0 in the states where it is
// not a level of the side. Adding 0.0 changes no sum (a fold from 0.0 never
// gives -0.0), so each lane gives exactly the fold over its own state's
// levels, in their order. A removed slot lies somewhere between the levels
// around it; as no later change brings it back (a new level gets a new
// slot), where exactly does not matter to any state.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "book/level_change.hpp"

namespace tessaline {

class SideTotalBatch {
public:
    static constexpr std::size_t kStates = 32;

    // Starts a batch from the side as it stands, with `levels` levels.
    void start(std::size_t levels) noexcept {
        plain_levels_ = levels;
        slot_count_ = 0;
        states_ = 0;
    }

    // Records the state that `change` led to (after a change of kind None:
    // the same state again). At most kStates a batch.
    void record(const LevelChange& change) noexcept;

    std::size_t states() const noexcept { return states_; }
    bool full() const noexcept { return states_ == kStates; }

    // Writes the total of each recorded state, in order, to totals[0..states()).
    // `quantities_worst_first` are the side's quantities now, after the last
    // recorded change, in the order PriceLadderSide stores them.
    void totals(std::span<const double> quantities_worst_first, double* totals) const noexcept;

    // A slot's quantity in every state, 0.0 in those where it is no level;
    // 32-byte aligned, as the fold loads them four at a time.
    struct alignas(32) SlotQuantities {
        std::array<double, kStates> in_state;
    };

private:
    // Where position `position` of the state before state `state` lies: at
    // place `place` in the side's order of slots, which is the changed
    // level's own slot when `hit`; otherwise in front of that place (a place
    // equal to the number of slots: after all of them), at plain level `plain`.
    struct Location {
        std::size_t place;
        bool hit;
        std::size_t plain;
    };

    Location locate(std::size_t position, std::size_t state) const noexcept;
    std::size_t add_slot(std::size_t place, std::size_t plain_before) noexcept;
    double plain_total(std::size_t state, std::span<const double> quantities_worst_first) const noexcept;

    std::array<SlotQuantities, kStates> slots_;  // in the order they were made
    // The slots in the side's order: which slot, how many plain levels lie
    // before it, and the states in which it is a level (bit s: state s).
    std::array<std::uint8_t, kStates> slot_at_{};
    std::array<std::size_t, kStates> plain_before_{};
    std::array<std::uint32_t, kStates> present_{};
    std::size_t slot_count_ = 0;
    std::size_t plain_levels_ = 0;
    std::size_t states_ = 0;
};

}  // namespace tessaline
