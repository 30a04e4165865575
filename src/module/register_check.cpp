// The recording check: tessaline._core._check_recording(path) runs the check
// without the interpreter lock and returns its RecordingReport, bound by the
// field tables of check/recording_report.hpp, with its text forms
// (check/report_text.hpp) bound as they are. Ctrl-C stops it between rows.

#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "check/recording_check.hpp"
#include "check/recording_report.hpp"
#include "check/report_text.hpp"
#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"
#include "module/bound_record.hpp"
#include "module/collector_pause.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

template <class V>
constexpr bool kIsRecordList = false;
template <class R>
constexpr bool kIsRecordList<std::vector<R>> = HasFieldTable<R>;

template <class V>
py::object plain_field(const V& value) {
    if constexpr (kIsRecordList<V>) {
        const CollectorPause pause;
        return plain(value);
    } else {
        return plain(value);
    }
}

// The report's to_dict: plain_record's, field by field of its table, with
// the collector paused for its lists of records.
py::dict report_dict(const RecordingReport& report) {
    py::dict out;
    std::apply([&](const auto&... field) { ((out[field.name] = plain_field(std::invoke(field.get, report))), ...); },
               fields_of(std::type_identity<RecordingReport>{}).fields);
    return out;
}

}  // namespace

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
    bind_record<SymbolReport>(module).def(
        "findings",
        [](const SymbolReport& symbol) {
            std::vector<py::str> out;
            for (const std::string& finding : symbol_findings(symbol)) out.push_back(text_of(finding));
            return out;
        },
        "One short line per kind of finding that makes the symbol not clean.");
    auto report = bind_record<RecordingReport>(module);
    report.def("__str__", [](const RecordingReport& checked) {
        // The path as the path attribute gives it, then the core's text.
        const py::str path = shown(PathBytes{checked.path});
        return py::str(path + py::str(": ") + text_of(report_text(checked)));
    });
    // In place of bind_record's to_dict (the same result).
    py::setattr(report, "to_dict",
                py::cpp_function(&report_dict, py::name("to_dict"), py::is_method(report),
                                 "Plain dicts, lists, numbers and strings (json.dumps takes it as is)."));
    module.def(
        "_check_recording",
        [](const FilePath& path) {
            InterpreterWork control(InterpreterWork::Lock::Released);
            return control.run([&](WorkControl& work) { return check_recording(path.bytes, &work); });
        },
        py::arg("path"), "The findings of a recording check (see tessaline.check).");
}

}  // namespace tessaline::bindings
