#include "replay/sinks/replay_book.hpp"

#include <exception>

#include "book/price_ladder.hpp"
#include "common/detail/run_both.hpp"
#include "common/work_pacer.hpp"

namespace tessaline {

namespace {

template <class Side>
void apply_side(const EventLog& events, EventKind kind, Side& side, WorkPacer pacer) {
    events.for_each([&](const ReplayEvent& event) {
        pacer.step();
        if (event.kind == kind) side.apply(event.price, event.quantity);
    });
}

}  // namespace

// Each side lives on the stack of the thread that changes it; the two sides
// side by side in one object would share a cache line, which the two threads
// would then take from each other at every insertion and removal.
void replay_book(const EventLog& events, WorkControl* control) {
    std::exception_ptr ask_failure;
    std::exception_ptr bid_failure;
    detail::run_both(
        [&] {
            ask_failure = detail::failure_of([&] {
                PriceLadderSide<true> asks;
                apply_side(events, EventKind::Ask, asks, WorkPacer(control, WorkPacer::Thread::Helper));
            });
        },
        [&] {
            bid_failure = detail::failure_of([&] {
                PriceLadderSide<false> bids;
                apply_side(events, EventKind::Bid, bids, WorkPacer(control, WorkPacer::Thread::Caller));
            });
        },
        control);
    detail::rethrow_first({bid_failure, ask_failure});
}

}  // namespace tessaline
