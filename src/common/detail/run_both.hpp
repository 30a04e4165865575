#pragma once
// Two independent pieces of work on the two cores of a machine. Every helper
// thread of the system is a std::jthread started here: it is asked to stop
// (its std::stop_token) and joined whenever the work that started it leaves
// early, so no thread outlives the call that made it.

#include <concepts>
#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/polling_wait.hpp"
#include "common/work_pacer.hpp"

namespace tessaline::detail {

// Starts `work` (called with the thread's std::stop_token when it takes one)
// on a new thread, or returns a thread that is not joinable when none can be
// had (std::system_error, or no memory for one): the caller then does the
// work some other way.
template <class Work>
std::jthread start_thread_or_none(Work&& work) noexcept {
    try {
        return std::jthread(std::forward<Work>(work));
    } catch (...) {
        return std::jthread();
    }
}

// Calls work(stop) or work(), whichever it takes.
template <class Work>
void call_with_stop(Work& work, std::stop_token stop) {
    if constexpr (std::invocable<Work&, std::stop_token>) {
        work(std::move(stop));
    } else {
        (void)stop;
        work();
    }
}

// Runs on_helper() (or on_helper(stop_token)) on a helper thread and
// on_caller() on the calling one, and returns when both are done. When no
// thread can be started, both run on the calling thread, on_helper() first.
// on_helper should not throw (it keeps its own failure for the caller to
// raise, see rethrow_first). What on_caller() throws leaves the call once the
// helper, asked to stop, has returned.
//
// With a `control`, the calling thread goes on checking it while it waits
// for the helper, and throws WorkInterrupted (once the helper has seen the
// stop and returned) when it says stop.
template <class OnHelper, class OnCaller>
void run_both(OnHelper&& on_helper, OnCaller&& on_caller, WorkControl* control = nullptr) {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    // Declared after what it uses: on the way out it is stopped and joined first.
    std::jthread helper = start_thread_or_none([&](std::stop_token stop) {
        call_with_stop(on_helper, std::move(stop));
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        done_signal.notify_one();
    });
    if (!helper.joinable()) {
        call_with_stop(on_helper, std::stop_token());
        done = true;
    }
    on_caller();
    if (control != nullptr) {
        std::unique_lock<std::mutex> lock(mutex);
        wait_polling(
            done_signal, lock, [&] { return done; }, [control] { check_on_caller(*control); });
    }
    if (helper.joinable()) helper.join();  // not asked to stop: its work is wanted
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
