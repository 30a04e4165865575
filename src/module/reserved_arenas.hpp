#pragma once
// Millions of new Python objects fill hundreds of fresh arenas of the Python
// object allocator, and every page of every arena faults in on its first
// write. While a ReservedArenas lives, new arenas are pieces of a
// PageReserve, whose pages other threads back ahead of use while they would
// otherwise wait; past the end of the reserve, arenas come from the
// allocator in place before, backed as they are made (populate_pages).
//
// The object allocator frees an arena once it is empty, perhaps long after,
// through whichever arena allocator is in place then. So this one, once in
// place, stays: it gives pieces of reserves back with munmap, as the reserve
// asks, and hands every other arena on to the allocator it replaced. If
// someone replaces it in turn, it is not put back: new arenas then come from
// theirs, unreserved.
//
// Requires the interpreter lock, as the object allocator itself does; one at
// a time (the conversion that uses it runs no Python code).

#include <Python.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "replay/page_population.hpp"
#include "replay/page_reserve.hpp"

namespace tessaline::bindings {

class ReservedArenas {
public:
    // The arena size of the Python object allocator (3.10 and later).
    static constexpr std::size_t kArenaBytes = std::size_t{1} << 20;

    explicit ReservedArenas(PageReserve& reserve) : reserve_(reserve) {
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
        // Room for this reserve's record now, so that keeping it cannot fail.
        state.taken_pieces.reserve(state.taken_pieces.size() + 1);
        state.active = &reserve;
        state.active_freed = 0;
        active_ = true;
    }

    // Keeps a record of the pieces taken, to give them back as they are freed.
    ~ReservedArenas() {
        if (!active_) return;
        State& state = shared();
        state.active = nullptr;
        const auto* begin = reserve_.taken_begin();
        const auto* end = reserve_.taken_end();
        const auto pieces = static_cast<std::size_t>(end - begin) / reserve_.piece_bytes();
        if (pieces > state.active_freed) state.taken_pieces.push_back({begin, end, pieces - state.active_freed});
    }

    ReservedArenas(const ReservedArenas&) = delete;
    ReservedArenas& operator=(const ReservedArenas&) = delete;

private:
    // Pieces of a closed reserve that Python still holds.
    struct TakenPieces {
        const std::byte* begin;
        const std::byte* end;
        std::size_t live;  // pieces not yet freed
    };

    struct State {
        bool installed = false;
        PyObjectArenaAllocator previous{};
        PageReserve* active = nullptr;
        std::size_t active_freed = 0;  // pieces of the active reserve freed so far
        std::vector<TakenPieces> taken_pieces;
    };

    static State& shared() {
        static State state;  // lives as long as the process: arenas outlive any call
        return state;
    }

    static void* allocate(void*, std::size_t size) {
        State& state = shared();
        if (state.active != nullptr) {
            if (size == state.active->piece_bytes()) {
                if (void* piece = state.active->take()) return piece;
            }
            void* arena = state.previous.alloc(state.previous.ctx, size);
            if (arena != nullptr) populate_pages(arena, size);
            return arena;
        }
        return state.previous.alloc(state.previous.ctx, size);
    }

    static void release(void*, void* arena, std::size_t size) {
        State& state = shared();
        const auto* at = static_cast<const std::byte*>(arena);
        if (state.active != nullptr && at >= state.active->taken_begin() && at < state.active->taken_end()) {
            ::munmap(arena, size);
            ++state.active_freed;
            return;
        }
        const auto held = std::find_if(state.taken_pieces.begin(), state.taken_pieces.end(),
                                       [at](const TakenPieces& taken) { return at >= taken.begin && at < taken.end; });
        if (held != state.taken_pieces.end()) {
            ::munmap(arena, size);
            if (--held->live == 0) state.taken_pieces.erase(held);
            return;
        }
        state.previous.free(state.previous.ctx, arena, size);
    }

    PageReserve& reserve_;
    bool active_ = false;
};

}  // namespace tessaline::bindings
