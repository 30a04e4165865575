// Facts of the core that the package reads instead of copying: the metric
// names, the columns of a header-mapped file, what a file's first bytes say
// it holds, and what a positional file's name says.

#include <pybind11/pybind11.h>

#include <iterator>
#include <string>

#include "ingest/column_plan.hpp"
#include "ingest/csv_name.hpp"
#include "ingest/stream_format.hpp"
#include "metrics/metric_variables.hpp"
#include "module/bound_record.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

void register_facts(py::module_& module) {
    py::tuple metrics(std::size(kMetricVariables));
    for (std::size_t i = 0; i < std::size(kMetricVariables); ++i) {
        metrics[i] = py::str(std::string(kMetricVariables[i].name));
    }
    module.attr("METRIC_NAMES") = metrics;
    py::tuple columns(kColumnCount);
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        columns[i] = py::str(std::string(column_name(static_cast<Column>(i))));
    }
    module.attr("CSV_COLUMNS") = columns;
    module.attr("STREAM_MAGIC_BYTES") = kStreamMagicBytes;
    module.def(
        "_stream_format", [](const py::bytes& first_bytes) { return detect_stream_format(std::string(first_bytes)); },
        py::arg("first_bytes"), "\"plain\", \"gzip\" or \"zstd\": what a file's first bytes say it holds.");
    module.def("_names_a_depth_stream", &names_a_depth_stream, py::arg("path"),
               "Whether the file name is that of a positional depth-stream file (market and stream in the name).");
}

}  // namespace tessaline::bindings
