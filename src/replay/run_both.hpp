#pragma once
// Two independent pieces of work on the two cores of a machine.

#include <system_error>
#include <thread>

namespace tessaline {

// Runs first() on a second thread and second() on the calling one, and
// returns when both are done. When no thread can be started, both run on
// the calling thread, first() first. Neither may throw: each keeps its own
// failure for the caller to raise.
template <class First, class Second>
void run_both(First&& first, Second&& second) {
    std::thread helper;
    try {
        helper = std::thread([&first] { first(); });
    } catch (const std::system_error&) {
        first();
    }
    second();
    if (helper.joinable()) helper.join();
}

}  // namespace tessaline
