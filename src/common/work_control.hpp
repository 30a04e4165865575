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

#include <algorithm>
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

// A pass over an input that its caller follows as one part of a longer
// operation over the same input: part `part` (from 0) of `parts` equal parts.
// A streamed day is read twice (a first pass, then the walk), and its caller
// sees one progress over the file, never one that starts again.
class ProgressPart final : public WorkControl {
public:
    ProgressPart(WorkControl& whole, std::uint64_t part, std::uint64_t parts) noexcept
        : whole_(whole), part_(part), parts_(parts) {}

    bool checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) override {
        if (bytes_total == 0) return whole_.checkpoint(bytes_done, bytes_total);
        const std::uint64_t done = std::min(bytes_done, bytes_total);
        return whole_.checkpoint(bytes_total / parts_ * part_ + done / parts_, bytes_total);
    }

private:
    WorkControl& whole_;
    std::uint64_t part_;
    std::uint64_t parts_;
};

}  // namespace tessaline
