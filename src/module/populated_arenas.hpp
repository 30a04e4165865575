#pragma once
// Millions of new Python objects fill hundreds of fresh arenas of the Python
// object allocator, and every page of every arena faults in on its first
// write. While a PopulatedArenas lives, each new arena is backed with pages
// the moment it is made (populate_pages), which costs far less per page. The
// arenas still come from, and go back to, the allocator that was in place:
// only the population is added, so an arena made now may be freed by it later.
// Requires the interpreter lock, as the object allocator itself does.

#include <Python.h>

#include <cstddef>

#include "replay/page_population.hpp"

namespace tessaline::bindings {

class PopulatedArenas {
public:
    PopulatedArenas() {
        PyObject_GetArenaAllocator(&previous_);
        PyObjectArenaAllocator populating{this, &allocate, &release};
        PyObject_SetArenaAllocator(&populating);
    }
    ~PopulatedArenas() { PyObject_SetArenaAllocator(&previous_); }
    PopulatedArenas(const PopulatedArenas&) = delete;
    PopulatedArenas& operator=(const PopulatedArenas&) = delete;

private:
    static void* allocate(void* context, std::size_t size) {
        const PyObjectArenaAllocator& previous = static_cast<PopulatedArenas*>(context)->previous_;
        void* arena = previous.alloc(previous.ctx, size);
        if (arena != nullptr) populate_pages(arena, size);
        return arena;
    }

    static void release(void* context, void* arena, std::size_t size) {
        const PyObjectArenaAllocator& previous = static_cast<PopulatedArenas*>(context)->previous_;
        previous.free(previous.ctx, arena, size);
    }

    PyObjectArenaAllocator previous_{};
};

}  // namespace tessaline::bindings
