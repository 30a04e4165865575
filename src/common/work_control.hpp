#pragma once
// How a long operation lets its caller follow it and stop it.
//
// The core knows nothing of Python; the bindings implement WorkControl to
// check the interpreter's pending signals (Ctrl-C), to report progress and to
// hand the interpreter lock back and forth. The core calls `checkpoint`
// often enough that a caller hears from it at least every 0.1 s of work
// (operations poll a cheap row or byte count and call it every few hundred
// thousand bytes), and only ever from the thread that started the operation.
// Helper threads of an operation poll `stop_requested` instead.

#include <atomic>
#include <cstdint>
#include <exception>

namespace tessaline {

// Thrown by an operation whose control asked it to stop. The operation
// unwinds as for any other error: no result, no half-written file.
struct WorkInterrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

class WorkControl {
public:
    virtual ~WorkControl() = default;

    // Called on the operation's own thread with how many bytes of the input
    // have been dealt with so far and how many there are (0 when unknown).
    // Returns false to stop the operation, which then throws WorkInterrupted.
    virtual bool checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) = 0;

    // Set once a checkpoint has returned false; helper threads read it.
    bool stop_requested() const noexcept { return stopped_.load(std::memory_order_relaxed); }

    // Runs the checkpoint and throws WorkInterrupted when it says stop.
    void check(std::uint64_t bytes_done, std::uint64_t bytes_total) {
        if (!checkpoint(bytes_done, bytes_total)) {
            stopped_.store(true, std::memory_order_relaxed);
            throw WorkInterrupted{};
        }
    }

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace tessaline
