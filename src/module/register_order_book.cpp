// OrderBook: a book built by hand from OrderBookEntry objects. The book holds
// pointers into those objects, so add_order keeps each one alive as long as
// the book, and the side views hand back the very objects that were added.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "book/order_book.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

void add_order(OrderBook& book, DifferenceDepthEntry* entry) {
    // pybind11 lets None through as a null pointer; refuse it before the book sees it.
    if (entry == nullptr) throw py::type_error("add_order(): argument must be an OrderBookEntry, not None");
    book.add_order(entry);
}

}  // namespace

void register_order_book(py::module_& module) {
    py::class_<OrderBook>(module, "OrderBook")
        .def(py::init<>())
        .def("add_order", &add_order, "Dodaje lub usuwa zlecenie", py::keep_alive<1, 2>())
        .def("print_order_book", &OrderBook::print_order_book, "Wypisuje stan orderbooka")
        .def_readonly("asks", &OrderBook::asks, py::return_value_policy::reference_internal)
        .def_readonly("bids", &OrderBook::bids, py::return_value_policy::reference_internal);
}

}  // namespace tessaline::bindings
