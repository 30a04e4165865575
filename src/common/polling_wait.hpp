#pragma once
// A wait for another thread that still looks up now and then: while the
// condition does not hold, `while_waiting()` runs every 20 ms, without the
// lock, so that a thread waiting for a helper can look at its WorkControl
// (Ctrl-C) however long the helper takes. What while_waiting() throws
// leaves the wait, with the lock taken again.

#include <chrono>
#include <mutex>

namespace tessaline {

inline constexpr std::chrono::milliseconds kPollingWaitSlice{20};

// Waits on `changed` (a std::condition_variable or _any), whose mutex `lock`
// holds, until `ready()` holds.
template <class ConditionVariable, class Ready, class WhileWaiting>
void wait_polling(ConditionVariable& changed, std::unique_lock<std::mutex>& lock, Ready&& ready,
                  WhileWaiting&& while_waiting) {
    while (!changed.wait_for(lock, kPollingWaitSlice, ready)) {
        lock.unlock();
        while_waiting();
        lock.lock();
    }
}

}  // namespace tessaline
