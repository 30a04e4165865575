#include "replay/sinks/replay_book.hpp"

#include <exception>

#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"
#include "replay/engine/key_source.hpp"
#include "replay/engine/replay_books.hpp"
#include "replay/engine/replay_cursor.hpp"

namespace tessaline {

namespace {

// One side's walk: a cursor over all the events with that side's book. The
// book lives on the stack of the thread that changes it; the two sides side
// by side in one object would share a cache line, which the two threads
// would then take from each other at every insertion and removal.
template <bool IsAsk>
void walk_one_side(const EventLog& events, WorkControl* control, WorkPacer::Thread thread) {
    OneSideBook<IsAsk> book;
    ReplayCursor<OneSideBook<IsAsk>> cursor(events, 0, book, KeySource(), control, 0, thread);
    NoRows none;
    cursor.run_to_end(none);
}

}  // namespace

void replay_book(const EventLog& events, WorkControl* control) {
    std::exception_ptr ask_failure;
    std::exception_ptr bid_failure;
    detail::run_both(
        [&] {
            ask_failure = detail::failure_of([&] { walk_one_side<true>(events, control, WorkPacer::Thread::Helper); });
        },
        [&] {
            bid_failure = detail::failure_of([&] { walk_one_side<false>(events, control, WorkPacer::Thread::Caller); });
        },
        control);
    detail::rethrow_first({bid_failure, ask_failure});
}

}  // namespace tessaline
