#pragma once
// `Class.__new__(Class)` makes an instance whose native value was never
// constructed: only __init__ constructs it. Every argument and every `self`
// of the module's six classes is loaded through the caster below, which
// refuses such an instance with TypeError before any native code reads the
// raw memory. None still loads as a null pointer where a pointer is taken
// (add_order refuses it itself).
//
// The specialisations must be seen by every file that binds or converts one
// of these classes: registration.hpp includes this header.

#include <pybind11/pybind11.h>

#include <string>

#include "book/order_book.hpp"
#include "ingest/records.hpp"
#include "metrics/order_book_metrics.hpp"
#include "metrics/order_book_metrics_entry.hpp"
#include "replay/order_book_session_simulator.hpp"
#include "replay/state/final_order_book_snapshot.hpp"

namespace tessaline::bindings {

template <class T>
class InitialisedInstanceCaster : public pybind11::detail::type_caster_base<T> {
    using Base = pybind11::detail::type_caster_base<T>;

public:
    bool load(pybind11::handle source, bool convert) {
        if (!Base::load(source, convert)) return false;
        if (this->typeinfo == nullptr || !PyObject_TypeCheck(source.ptr(), this->typeinfo->type)) return true;
        auto* instance = reinterpret_cast<pybind11::detail::instance*>(source.ptr());
        const pybind11::detail::value_and_holder held = instance->get_value_and_holder(this->typeinfo, false);
        // A view (an element of a list property) owns nothing and has no
        // holder; an owning instance without one was never constructed.
        if (held && instance->owned && !held.holder_constructed()) {
            throw pybind11::type_error(std::string(this->typeinfo->type->tp_name) +
                                       " object is not initialised: its __init__ was never called");
        }
        return true;
    }
};

}  // namespace tessaline::bindings

namespace pybind11::detail {

#define TESSALINE_INITIALISED_INSTANCES(Type) \
    template <>                               \
    class type_caster<Type> : public tessaline::bindings::InitialisedInstanceCaster<Type> {};

TESSALINE_INITIALISED_INSTANCES(tessaline::DifferenceDepthEntry)
TESSALINE_INITIALISED_INSTANCES(tessaline::OrderBook)
TESSALINE_INITIALISED_INSTANCES(tessaline::FinalOrderBookSnapshot)
TESSALINE_INITIALISED_INSTANCES(tessaline::OrderBookMetricsEntry)
TESSALINE_INITIALISED_INSTANCES(tessaline::OrderBookMetrics)
TESSALINE_INITIALISED_INSTANCES(tessaline::OrderBookSessionSimulator)

#undef TESSALINE_INITIALISED_INSTANCES

}  // namespace pybind11::detail
