#pragma once
// Millions of new Python objects fill hundreds of fresh arenas of the Python
// object allocator, and every page of every arena faults in on its first
// write. While a PopulatedArenas lives, each new arena is backed with pages
// the moment it is made (populate_pages), which costs far less per page. The
// arenas still come from, and go back to, the allocator that was in place:
// only the population is added, so an arena made now may be freed by it later.
// Requires the interpreter lock, as the object allocator itself does; one at
// a time (the conversion that uses it runs no Python code).

#include <Python.h>

#include <cstddef>

#include "replay/page_population.hpp"

namespace tessaline::bindings {

class PopulatedArenas {
public:
    PopulatedArenas() {
        PyObjectArenaAllocator current{};
        PyObject_GetArenaAllocator(&current);
        if (current.alloc == &allocate) return;  // still in place from before
        previous() = current;
        PyObjectArenaAllocator populating{nullptr, &allocate, &release};
        PyObject_SetArenaAllocator(&populating);
    }

    // Puts the previous allocator back, unless someone replaced this one in
    // the meantime: their allocator may hand on to this one, whose functions
    // and state are static and so stay valid.
    ~PopulatedArenas() {
        PyObjectArenaAllocator current{};
        PyObject_GetArenaAllocator(&current);
        if (current.alloc == &allocate) PyObject_SetArenaAllocator(&previous());
    }

    PopulatedArenas(const PopulatedArenas&) = delete;
    PopulatedArenas& operator=(const PopulatedArenas&) = delete;

private:
    static PyObjectArenaAllocator& previous() {
        static PyObjectArenaAllocator allocator{};
        return allocator;
    }

    static void* allocate(void*, std::size_t size) {
        const PyObjectArenaAllocator& inner = previous();
        void* arena = inner.alloc(inner.ctx, size);
        if (arena != nullptr) populate_pages(arena, size);
        return arena;
    }

    static void release(void*, void* arena, std::size_t size) {
        const PyObjectArenaAllocator& inner = previous();
        inner.free(inner.ctx, arena, size);
    }
};

}  // namespace tessaline::bindings
