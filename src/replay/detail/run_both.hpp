#pragma once
// Two independent pieces of work on the two cores of a machine.

#include <exception>
#include <initializer_list>
#include <thread>
#include <utility>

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
template <class OnHelper, class OnCaller>
void run_both(OnHelper&& on_helper, OnCaller&& on_caller) {
    std::thread helper = start_thread_or_none([&on_helper] { on_helper(); });
    if (!helper.joinable()) on_helper();
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{helper};
    on_caller();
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
