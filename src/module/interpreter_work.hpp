#pragma once
// The one adapter from the interpreter to the core's WorkControl, used by
// every entry point: it runs an operation with or without the interpreter
// lock, looks for Ctrl-C (the interpreter's pending signal handlers), calls a
// progress callable, and turns a stop into the Python error that asked for it.
//
// An operation running without the lock on a daemon thread may outlive the
// main thread. Taking the lock during finalisation ends the thread with a
// forced unwind, which a `catch (...)` in the core would swallow (abort) and
// a noexcept frame would meet (terminate). So no thread here waits for the
// lock once the interpreter has begun to exit (an atexit hook says so, and
// waits for those already on their way): a checkpoint stops the work, and
// the thread then waits for the process to end where it would take the lock
// back. The lock is taken back only in plain code: no destructor.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/work_control.hpp"

namespace tessaline::bindings {

// Registers the atexit hook that stops the checkpoints; once, at import.
void register_interpreter_exit_hook();

class InterpreterWork final : public WorkControl {
public:
    enum class Lock : bool { Held, Released };

    // `progress`: None, or a callable taking (bytes_done, bytes_total),
    // called at most ten times a second (Lock::Released only).
    explicit InterpreterWork(Lock lock, pybind11::object progress = pybind11::none());

    bool checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) override;

    // Calls work(control) (without the lock for Lock::Released) and returns
    // what it returns; a stop becomes the Python error that asked for it.
    template <class Work>
    auto run(Work&& work) -> std::invoke_result_t<Work, WorkControl&> {
        using Result = std::invoke_result_t<Work, WorkControl&>;
        if (lock_ == Lock::Held) {
            try {
                return work(static_cast<WorkControl&>(*this));
            } catch (const WorkInterrupted&) {
                raise_stop();
            }
        }
        released_ = PyEval_SaveThread();
        try {
            if constexpr (std::is_void_v<Result>) {
                work(static_cast<WorkControl&>(*this));
                take_lock_back();
            } else {
                Result result = work(static_cast<WorkControl&>(*this));
                take_lock_back();
                return result;
            }
        } catch (const WorkInterrupted&) {
            take_lock_back();
            raise_stop();
        } catch (...) {  // rethrows: even a forced unwind goes on
            take_lock_back();
            throw;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    bool look_held();
    bool look_released(Clock::time_point now, std::uint64_t bytes_done, std::uint64_t bytes_total);
    void take_lock_back();
    [[noreturn]] void raise_stop();

    Lock lock_;
    pybind11::object progress_;
    PyThreadState* released_ = nullptr;
    Clock::time_point next_look_{};
    Clock::time_point next_progress_{};
    std::optional<pybind11::error_already_set> error_;  // what stopped the work
};

// How most entry points run: work(control) without the lock, Ctrl-C and
// `progress` looked at between rows.
template <class Work>
auto without_lock(Work&& work, pybind11::object progress = pybind11::none()) {
    return InterpreterWork(InterpreterWork::Lock::Released, std::move(progress)).run(std::forward<Work>(work));
}

// How the classic operations run: work(control) holding the lock, Ctrl-C
// looked at between rows.
template <class Work>
auto with_lock(Work&& work) {
    return InterpreterWork(InterpreterWork::Lock::Held).run(std::forward<Work>(work));
}

}  // namespace tessaline::bindings
