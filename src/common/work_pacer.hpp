#pragma once
// Calls on a WorkControl at a steady pace from a loop: step() once per unit
// of work (a row read, an event applied, a row written) costs a decrement,
// and every kUnits steps the thread that started the operation checks its
// control while a helper thread only looks whether a stop was asked for.
// A helper thread also stops when its own std::stop_token says so (the
// work that started it has failed). No loop here takes a millisecond for kUnits steps, far below the 0.1 s
// within which a caller must hear from an operation.

#include <cstdint>
#include <stop_token>
#include <utility>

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

    // No control: step() only counts (and looks at `stop`, on a helper).
    WorkPacer(WorkControl* control, Thread thread) noexcept : control_(control), on_helper_(thread == Thread::Helper) {}

    // On a helper thread whose `stop` may be asked for.
    WorkPacer(WorkControl* control, std::stop_token stop) noexcept
        : control_(control), on_helper_(true), stop_(std::move(stop)) {}

    void step() {
        if (--countdown_ == 0) [[unlikely]]
            pulse();
    }

private:
    static constexpr std::uint32_t kUnits = std::uint32_t{1} << 14;

    void pulse() {
        countdown_ = kUnits;
        if (on_helper_) {
            if (stop_.stop_requested() || (control_ != nullptr && control_->stop_requested())) throw WorkInterrupted{};
        } else if (control_ != nullptr) {
            check_on_caller(*control_);
        }
    }

    WorkControl* control_;
    bool on_helper_;
    std::stop_token stop_;
    std::uint32_t countdown_ = kUnits;
};

}  // namespace tessaline
