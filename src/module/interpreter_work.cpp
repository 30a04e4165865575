#include "module/interpreter_work.hpp"

#include <pybind11/numpy.h>

#include <atomic>
#include <thread>

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Threads on their way to the lock, and whether the interpreter exits.
std::atomic<int> checkpoints_inside{0};
std::atomic<bool> interpreter_exiting{false};

// Run by atexit, with the lock, before finalisation: no checkpoint asks for
// the lock from now on, and those that already do get it and finish.
void on_interpreter_exit() {
    interpreter_exiting.store(true);
    if (checkpoints_inside.load() == 0) return;
    Py_BEGIN_ALLOW_THREADS;
    while (checkpoints_inside.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS;
}

}  // namespace

void register_interpreter_exit_hook() {
    py::module_::import("atexit").attr("register")(py::cpp_function(&on_interpreter_exit));
    // Results become NumPy arrays. pybind11 loads NumPy's C API on first use
    // and lets go of the lock while it does: a daemon thread doing so at exit
    // is ended there, in a destructor that cannot unwind (an abort). Loaded
    // now, at import, it is never loaded by an operation. Without NumPy
    // (the classic operations need none) the operations that need it say so.
    try {
        py::detail::npy_api::get();
    } catch (const py::error_already_set&) {  // the ImportError is dropped
    }
}

InterpreterWork::InterpreterWork(Lock lock, py::object progress) : lock_(lock), progress_(std::move(progress)) {}

bool InterpreterWork::checkpoint(std::uint64_t bytes_done, std::uint64_t bytes_total) {
    if (lock_ == Lock::Held) return look_held();
    const Clock::time_point now = Clock::now();
    if (now < next_look_) return true;
    next_look_ = now + std::chrono::milliseconds(50);
    checkpoints_inside.fetch_add(1);
    if (interpreter_exiting.load()) {
        checkpoints_inside.fetch_sub(1);
        return false;  // the thread unwinds to take_lock_back, which waits
    }
    PyEval_RestoreThread(released_);
    const bool go_on = look_released(now, bytes_done, bytes_total);
    released_ = PyEval_SaveThread();
    checkpoints_inside.fetch_sub(1);
    return go_on;
}

bool InterpreterWork::look_held() {
    if (PyErr_CheckSignals() == 0) return true;
    error_.emplace();
    return false;
}

bool InterpreterWork::look_released(Clock::time_point now, std::uint64_t bytes_done, std::uint64_t bytes_total) {
    if (!look_held()) return false;
    // A loop past the reading knows no byte counts (total 0): the bar stays
    // where the reading left it.
    if (progress_.is_none() || bytes_total == 0 || now < next_progress_) return true;
    next_progress_ = now + std::chrono::milliseconds(100);
    try {
        progress_(bytes_done, bytes_total);
    } catch (py::error_already_set& failure) {
        error_.emplace(std::move(failure));
        return false;
    }
    return true;
}

// Once the interpreter exits, a daemon thread that took the lock back would
// be ended by a forced unwind through native frames; it waits for the
// process to end instead (as Python 3.14 makes its daemon threads do).
void InterpreterWork::take_lock_back() {
    checkpoints_inside.fetch_add(1);
    if (interpreter_exiting.load()) {
        checkpoints_inside.fetch_sub(1);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(released_);
    checkpoints_inside.fetch_sub(1);
    released_ = nullptr;
}

void InterpreterWork::raise_stop() {
    if (error_) {
        error_->restore();
    } else if (PyErr_Occurred() == nullptr) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
    throw py::error_already_set();
}

}  // namespace tessaline::bindings
