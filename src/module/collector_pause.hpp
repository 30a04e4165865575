#pragma once
// CPython's cyclic collector stopped while a conversion makes millions of
// containers (compute_variables' rows, a report of many symbols): set off
// again and again by their number, the collector would walk every object of
// the process each time (to_dict of 100,000 symbols: 7.7 s instead of 1.8).
// What is made then holds numbers and texts only, so no cycle; only C code
// runs while it is stopped, with the interpreter lock held throughout, so
// no other thread sees the pause. The collector's own setting is restored,
// whatever it was.

#include <Python.h>

namespace tessaline::bindings {

class CollectorPause {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

}  // namespace tessaline::bindings
