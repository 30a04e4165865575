#pragma once
// Two independent pieces of work on the two cores of a machine.

#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

#include "common/polling_wait.hpp"
#include "common/work_pacer.hpp"

namespace tessaline::detail {

// Starts `work` on a new thread, or returns a thread that is not joinable
// when none can be had (std::system_error, or no memory for one): the caller
// then does the work some other way.
template <class Work>
std::thread start_thread_or_none(Work&& work) noexcept {
    try {
        return std::thread(std::forward<Work>(work));
    } catch (...) {
        return std::thread();
    }
}

// Runs on_helper() on a helper thread and on_caller() on the calling one,
// and returns when both are done. When no thread can be started, both run on
// the calling thread, on_helper() first. Neither should throw (each keeps its
// own failure for the caller to raise, see rethrow_first); if on_caller()
// does, the call still waits for on_helper() before the exception leaves it.
//
// With a `control`, the calling thread goes on checking it while it waits
// for the helper, and throws WorkInterrupted (once the helper has seen the
// stop and returned) when it says stop.
template <class OnHelper, class OnCaller>
void run_both(OnHelper&& on_helper, OnCaller&& on_caller, WorkControl* control = nullptr) {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    std::thread helper = start_thread_or_none([&] {
        on_helper();
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_signal.notify_one();
    });
    if (!helper.joinable()) {
        on_helper();
        done = true;
    }
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{helper};
    on_caller();
    if (control == nullptr) return;
    std::unique_lock<std::mutex> lock(mutex);
    wait_polling(
        done_signal, lock, [&] { return done; }, [control] { check_on_caller(*control); });
}

// Raises the first failure of `failures`, listed in the order they would
// come if all ran one after the other on one thread; does nothing when
// there is none.
inline void rethrow_first(std::initializer_list<std::exception_ptr> failures) {
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// Calls work() and keeps what it throws, for rethrow_first.
template <class Work>
std::exception_ptr failure_of(Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace tessaline::detail
