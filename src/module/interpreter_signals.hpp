#pragma once
// Ctrl-C in the long operations. The operations run with the interpreter
// lock held, on the thread that called them; their checkpoints run the
// interpreter's pending signal handlers (PyErr_CheckSignals), and a handler
// that raises (KeyboardInterrupt, for SIGINT) stops the operation. The
// exception it raised is the one the call ends with.

#include <pybind11/pybind11.h>

#include <cstdint>

#include "common/work_control.hpp"

namespace tessaline::bindings {

class InterpreterSignals final : public WorkControl {
public:
    bool checkpoint(std::uint64_t /*bytes_done*/, std::uint64_t /*bytes_total*/) override {
        return PyErr_CheckSignals() == 0;
    }
};

// Runs operation(control) with the interpreter's signals as its control.
template <class Operation>
decltype(auto) with_interpreter_signals(Operation&& operation) {
    InterpreterSignals signals;
    try {
        return operation(static_cast<WorkControl&>(signals));
    } catch (const WorkInterrupted&) {
        if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw pybind11::error_already_set();
    }
}

}  // namespace tessaline::bindings
