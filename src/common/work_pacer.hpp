#pragma once
// Calls on a WorkControl at a steady pace from a loop: step() once per unit
// of work (a row read, an event applied, a row written) costs a decrement,
// and every kUnits steps the thread that started the operation checks its
// control while a helper thread only looks whether a stop was asked for.
// No loop here takes a millisecond for kUnits steps, far below the 0.1 s
// within which a caller must hear from an operation.

#include <cstdint>

#include "common/work_control.hpp"

namespace tessaline {

// On the thread that started the operation: stops at once once a stop was
// asked for (the control is not asked again then), else runs the checkpoint.
inline void check_on_caller(WorkControl& control) {
    if (control.stop_requested()) throw WorkInterrupted{};
    control.check(0, 0);
}

class WorkPacer {
public:
    enum class Thread : bool { Caller, Helper };

    // No control: step() only counts.
    WorkPacer(WorkControl* control, Thread thread) noexcept : control_(control), on_helper_(thread == Thread::Helper) {}

    void step() {
        if (--countdown_ == 0) [[unlikely]]
            pulse();
    }

private:
    static constexpr std::uint32_t kUnits = std::uint32_t{1} << 14;

    void pulse() {
        countdown_ = kUnits;
        if (control_ == nullptr) return;
        if (!on_helper_) {
            check_on_caller(*control_);
        } else if (control_->stop_requested()) {
            throw WorkInterrupted{};
        }
    }

    WorkControl* control_;
    bool on_helper_;
    std::uint32_t countdown_ = kUnits;
};

}  // namespace tessaline
