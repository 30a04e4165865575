#pragma once
// The one way a loop paces its looks at a WorkControl: step() once per unit
// of work (a row read, an event applied, a row written) costs a decrement,
// and every `units` steps the thread that started the operation runs the
// control's checkpoint (with the bytes done so far, when the loop knows
// them) while a helper thread only looks whether a stop was asked for, of
// the control or of the helper's own std::stop_token (the work that started
// it has failed). No loop here takes a millisecond for kUnits steps, far
// below the 0.1 s within which a caller must hear from an operation.

#include <cstdint>
#include <stop_token>
#include <utility>

#include "common/work_control.hpp"

namespace tessaline {

// On the thread that started the operation: stops at once once a stop was
// asked for (the control is not asked again then), else runs the checkpoint.
inline void check_on_caller(WorkControl& control, std::uint64_t bytes_done = 0, std::uint64_t bytes_total = 0) {
    if (control.stop_requested()) throw WorkInterrupted{};
    control.check(bytes_done, bytes_total);
}

class WorkPacer {
public:
    enum class Thread : bool { Caller, Helper };

    static constexpr std::uint32_t kUnits = std::uint32_t{1} << 14;

    // No control: step() only counts (and looks at a helper's `stop`). On
    // the caller, the checkpoint hears of `bytes_total` bytes in all.
    WorkPacer(WorkControl* control, Thread thread, std::uint32_t units = kUnits, std::uint64_t bytes_total = 0) noexcept
        : control_(control),
          on_helper_(thread == Thread::Helper),
          units_(units),
          countdown_(units),
          bytes_total_(bytes_total) {}

    // On a helper thread whose `stop` may be asked for.
    WorkPacer(WorkControl* control, std::stop_token stop, std::uint32_t units = kUnits) noexcept
        : control_(control), on_helper_(true), stop_(std::move(stop)), units_(units), countdown_(units) {}

    // One unit done; `bytes_done` is what the checkpoint hears, if it runs.
    void step(std::uint64_t bytes_done = 0) {
        if (--countdown_ == 0) [[unlikely]] {
            countdown_ = units_;
            look(bytes_done);
        }
    }

    // Looks now (a thread that waits for another looks up this way).
    void look(std::uint64_t bytes_done = 0) {
        if (on_helper_) {
            if (stop_.stop_requested() || (control_ != nullptr && control_->stop_requested())) throw WorkInterrupted{};
        } else if (control_ != nullptr) {
            check_on_caller(*control_, bytes_done, bytes_total_);
        }
    }

private:
    WorkControl* control_;
    bool on_helper_;
    std::stop_token stop_;
    std::uint32_t units_;
    std::uint32_t countdown_;
    std::uint64_t bytes_total_ = 0;
};

}  // namespace tessaline
