#pragma once
// Millions of new Python objects fill hundreds of fresh arenas of the Python
// object allocator, and every page of every arena faults in on its first
// write. While a ReservedArenas lives, new arenas are pieces of a
// PageReserve: pieces the replay is done with, backed already, then pieces
// whose pages other threads back ahead of use while they would otherwise
// wait. Past the end of the reserve, arenas come from the allocator in place
// before, backed as they are made (populate_pages).
//
// The object allocator frees an arena once it is empty, perhaps long after,
// through whichever arena allocator is in place then. So this one, once in
// place, stays: it gives pieces of reserves back with munmap (they are
// mappings of their own) and hands every other arena on to the allocator it
// replaced. If someone replaces it in turn, it is not put back: new arenas
// then come from theirs, unreserved.
//
// Requires the interpreter lock, as the object allocator itself does; one at
// a time (the conversion that uses it runs no Python code).

#include <Python.h>
#include <sys/mman.h>

#include <cstddef>
#include <unordered_set>

#include "replay/page_population.hpp"
#include "replay/page_reserve.hpp"

namespace tessaline::bindings {

class ReservedArenas {
public:
    explicit ReservedArenas(PageReserve& reserve) {
        State& state = shared();
        PyObjectArenaAllocator current{};
        PyObject_GetArenaAllocator(&current);
        if (current.alloc != &allocate) {
            if (state.installed) return;  // replaced since: theirs stays
            state.previous = current;
            state.installed = true;
            PyObjectArenaAllocator ours{nullptr, &allocate, &release};
            PyObject_SetArenaAllocator(&ours);
        }
        state.active = &reserve;
        active_ = true;
    }

    ~ReservedArenas() {
        if (active_) shared().active = nullptr;
    }

    ReservedArenas(const ReservedArenas&) = delete;
    ReservedArenas& operator=(const ReservedArenas&) = delete;

private:
    struct State {
        bool installed = false;
        PyObjectArenaAllocator previous{};
        PageReserve* active = nullptr;
        std::unordered_set<const void*> pieces;  // arenas that are reserve pieces, until freed
    };

    static State& shared() {
        // Never destroyed: arenas can be freed as late as the interpreter's
        // own teardown, after static objects are gone.
        static State& state = *new State;
        return state;
    }

    static void* allocate(void*, std::size_t size) {
        State& state = shared();
        if (state.active == nullptr) return state.previous.alloc(state.previous.ctx, size);
        if (size == PageReserve::piece_bytes()) {
            if (void* piece = state.active->take()) {
                try {
                    state.pieces.insert(piece);
                    return piece;
                } catch (...) {  // no memory to keep note of it: not to be used
                    ::munmap(piece, size);
                }
            }
        }
        void* arena = state.previous.alloc(state.previous.ctx, size);
        if (arena != nullptr) populate_pages(arena, size);
        return arena;
    }

    static void release(void*, void* arena, std::size_t size) {
        State& state = shared();
        if (state.pieces.erase(arena) != 0) {
            ::munmap(arena, size);
            return;
        }
        state.previous.free(state.previous.ctx, arena, size);
    }

    bool active_ = false;
};

}  // namespace tessaline::bindings
