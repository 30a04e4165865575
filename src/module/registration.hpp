#pragma once
// One registration function per area of the module; module.cpp calls them in
// the order the classes must appear (a class named in a signature is
// registered before the callable that names it).

#include <pybind11/pybind11.h>

#include "module/initialised_instances.hpp"

namespace tessaline::bindings {

void register_order_book_entry(pybind11::module_& module);  // OrderBookEntry
void register_order_book(pybind11::module_& module);        // OrderBook
void register_replay(pybind11::module_& module);            // FinalOrderBookSnapshot,
                                                            // OrderBookMetricsEntry,
                                                            // OrderBookMetrics,
                                                            // OrderBookSessionSimulator
void register_days(pybind11::module_& module);              // LastTrade, BookState, BookEffect,
                                                            // _book_effect
void register_columnar(pybind11::module_& module);          // the columnar replay's private functions
void register_arrow(pybind11::module_& module);             // _arrow_stream (ReplayResult's Arrow export)
void register_check(pybind11::module_& module);             // _check_recording (tessaline.check)
void register_facts(pybind11::module_& module);             // METRIC_NAMES, CSV_COLUMNS, the sniffing
void register_backtest(pybind11::module_& module);          // _open_recordings, _Backtest (tessaline.Backtest)
void register_sweep(pybind11::module_& module);             // _open_sweep, _sweep_steps, _run_sweep (tessaline.sweep)

}  // namespace tessaline::bindings
