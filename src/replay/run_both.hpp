#pragma once
// Two independent pieces of work on the two cores of a machine.

#include <thread>

namespace tessaline {

// Runs first() on a second thread and second() on the calling one, and
// returns when both are done. When no thread can be started, both run on
// the calling thread, first() first. Neither should throw (each keeps its own
// failure for the caller to raise); if second() does, the call still waits
// for first() before the exception leaves it.
template <class First, class Second>
void run_both(First&& first, Second&& second) {
    std::thread helper;
    try {
        helper = std::thread([&first] { first(); });
    } catch (...) {  // no thread to be had (std::system_error, or no memory for one)
        first();
    }
    struct Join {
        std::thread& thread;
        ~Join() {
            if (thread.joinable()) thread.join();
        }
    } join{helper};
    second();
}

}  // namespace tessaline
