// The recording check: tessaline._core._check_recording(path) runs the check
// without the interpreter lock and returns its RecordingReport, bound by the
// field tables of check/recording_report.hpp. Ctrl-C stops it between rows.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "check/recording_check.hpp"
#include "check/recording_report.hpp"
#include "check/report_text.hpp"
#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"
#include "module/bound_record.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

void register_check(py::module_& module) {
    // The longest line read as a row; a longer one is a bad row, skipped unheld.
    module.attr("MAX_LINE_BYTES") = kMaxLineBytes;
    bind_record<BadRow>(module);
    bind_record<RowCounts>(module);
    bind_record<UpdateIdFinding>(module);
    bind_record<UpdateIds>(module).def_property_readonly("breaks", &UpdateIds::breaks, "Breaks of every kind.");
    bind_record<Snapshots>(module);
    bind_record<LineValue>(module);
    bind_record<TimeChecks>(module);
    bind_record<TradeChecks>(module);
    bind_record<Stretch>(module);
    bind_record<BookHealth>(module);
    // The text forms are the package's (tessaline._check).
    bind_record<SymbolReport>(module).def(
        "findings",
        [](const py::object& self) {
            return py::module_::import("tessaline._check").attr("_findings")(self).cast<std::vector<py::str>>();
        },
        "One short line per kind of finding that makes the symbol not clean.");
    bind_record<RecordingReport>(module).def("__str__", [](const py::object& self) {
        return py::str(py::module_::import("tessaline._check").attr("_report_text")(self));
    });
    module.def(
        "_check_recording",
        [](const FilePath& path) {
            InterpreterWork control(InterpreterWork::Lock::Released);
            return control.run([&](WorkControl& work) { return check_recording(path.bytes, &work); });
        },
        py::arg("path"), "The findings of a recording check (see tessaline.check).");
    module.def(
        "_report_text", [](const RecordingReport& report) { return text_of(report_text(report)); }, py::arg("report"),
        "The report's text after its path (see str() of tessaline.check's result).");
    module.def(
        "_symbol_findings",
        [](const SymbolReport& symbol) {
            py::list out;
            for (const std::string& finding : symbol_findings(symbol)) out.append(text_of(finding));
            return out;
        },
        py::arg("symbol"), "One short line per kind of finding that makes the symbol not clean.");
}

}  // namespace tessaline::bindings
