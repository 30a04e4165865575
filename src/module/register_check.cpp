// The recording check: tessaline._core._check_recording(path) runs the check
// without the interpreter lock and returns its RecordingReport, bound as it
// stands in the core (check/recording_report.hpp), field for field.
// Ctrl-C stops it between rows.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "check/recording_check.hpp"
#include "check/recording_report.hpp"
#include "check/report_text.hpp"
#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"
#include "module/file_path.hpp"
#include "module/interpreter_work.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Text the core keeps as bytes, as Python text: bytes that are not UTF-8
// (from a damaged file) become U+FFFD instead of failing.
py::str text_of(std::string_view bytes) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// How each bound report struct turns into plain Python values, field by
// field, in order: filled by Record below, read by to_dict.
template <class T>
struct PlainFields {
    static inline std::vector<std::pair<const char*, std::function<py::object(const T&)>>> list;
};

template <class V>
py::object plain(const V& value);

template <class T>
py::dict plain_record(const T& record) {
    py::dict out;
    for (const auto& [name, get] : PlainFields<T>::list) out[name] = get(record);
    return out;
}

template <class V>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};
template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// Dicts for bound structs, lists, None for an empty optional, numbers, text.
template <class V>
py::object plain(const V& value) {
    if constexpr (std::is_same_v<V, std::string>) {
        return text_of(value);
    } else if constexpr (IsOptional<V>::value) {
        return value ? plain(*value) : py::object(py::none());
    } else if constexpr (IsVector<V>::value) {
        py::list out;
        for (const auto& item : value) out.append(plain(item));
        return out;
    } else if constexpr (std::is_arithmetic_v<V>) {
        return py::cast(value);
    } else {
        return plain_record(value);
    }
}

// Binds a report struct as a read-only Python class: each field under its
// C++ name, with a to_dict() of plain values and a repr of the fields.
template <class T>
class Record {
public:
    Record(py::module_& module, const char* name, const char* doc) : class_(module, name, doc) {
        PlainFields<T>::list.clear();
    }

    // Read as a copy: a view into the report would cost Python a keep-alive
    // record per attribute read, many times the copy of these small values.
    template <class Member>
    Record& field(const char* name, Member T::*member) {
        class_.def_property_readonly(name, [member](const T& record) -> Member { return record.*member; });
        PlainFields<T>::list.emplace_back(name, [member](const T& record) { return plain(record.*member); });
        return *this;
    }

    // A field the binding converts: text, or a name for an enumerator.
    template <class Getter>
    Record& converted(const char* name, Getter getter) {
        class_.def_property_readonly(name, getter);
        PlainFields<T>::list.emplace_back(name, [getter](const T& record) -> py::object {
            auto value = std::invoke(getter, record);
            if constexpr (std::is_base_of_v<py::handle, decltype(value)>) {
                return value;
            } else {
                return py::cast(value);
            }
        });
        return *this;
    }

    py::class_<T>& type() { return class_; }

    void done() {
        class_.def("to_dict", &plain_record<T>, "Plain dicts, lists, numbers and strings (json.dumps takes it as is).");
        class_.def("__repr__", [](const py::object& self) {
            std::string text = py::str(py::type::handle_of(self).attr("__name__"));
            const char* separator = "(";
            for (const auto& [name, get] : PlainFields<T>::list) {
                text.append(separator).append(name).append("=").append(py::repr(self.attr(name)));
                separator = ", ";
            }
            return text + ")";
        });
        // Where the package's Python side (its text form) lives with them.
        class_.attr("__module__") = "tessaline._check";
    }

private:
    py::class_<T> class_;
};

void register_report_types(py::module_& module) {
    Record<BadRow>(module, "BadRow", "A data row that does not decode: its line, its text (cut to 200 bytes) and why.")
        .field("line", &BadRow::line)
        .converted("text", [](const BadRow& row) { return text_of(row.text); })
        .converted("message", [](const BadRow& row) { return text_of(row.message); })
        .done();
    Record<RowCounts>(module, "RowCounts", "Rows of one market and symbol, by kind.")
        .field("snapshot_levels", &RowCounts::snapshot_levels)
        .field("depth_update_rows", &RowCounts::depth_update_rows)
        .field("depth_messages", &RowCounts::depth_messages)
        .field("trades", &RowCounts::trades)
        .done();
    Record<UpdateIdFinding>(
        module, "UpdateIdFinding",
        "One break in the update ids of depth messages.\n\n"
        "``kind`` is \"gap\" (ids missing), \"overlap\" (the message starts inside the previous one), \"repeated\" "
        "(the previous message's ids again), \"out_of_order\" (ends at or before the previous message's end) or "
        "\"inverted\" (FirstUpdateId > FinalUpdateId). ``line`` is the message's first row. For SPOT, "
        "``expected``/``found`` are the FirstUpdateId the previous message calls for and the one found; for the "
        "futures markets they are the previous FinalUpdateId and this FinalUpdateIdInLastStream. ``missing`` is "
        "the number of ids missing where the market's rule tells it (SPOT gaps), else None.")
        .converted("kind", [](const UpdateIdFinding& finding) { return py::str(update_id_break_name(finding.kind)); })
        .field("line", &UpdateIdFinding::line)
        .field("expected", &UpdateIdFinding::expected)
        .field("found", &UpdateIdFinding::found)
        .field("missing", &UpdateIdFinding::missing)
        .done();
    Record<UpdateIds> update_ids(module, "UpdateIds", "Update-id continuity, message to message.");
    update_ids.field("gaps", &UpdateIds::gaps)
        .field("ids_missing", &UpdateIds::ids_missing)
        .field("overlaps", &UpdateIds::overlaps)
        .field("repeated", &UpdateIds::repeated)
        .field("out_of_order", &UpdateIds::out_of_order)
        .field("inverted", &UpdateIds::inverted)
        .field("examples", &UpdateIds::examples)
        .done();
    update_ids.type().def_property_readonly("breaks", &UpdateIds::breaks, "Breaks of every kind.");
    Record<Snapshots>(module, "Snapshots", "Runs of consecutive snapshot levels.")
        .field("count", &Snapshots::count)
        .field("lines", &Snapshots::lines)
        .field("messages_before_first", &Snapshots::messages_before_first)
        .done();
    Record<LineValue>(module, "LineValue", "A line and what its example is about.")
        .field("line", &LineValue::line)
        .field("value", &LineValue::value)
        .done();
    Record<TimeChecks>(module, "TimeChecks",
                       "TimestampOfReceive and EventTime, in the recording's own unit.\n\n"
                       "The delay is TimestampOfReceive - EventTime, one sample per depth message and per trade; "
                       "median and p99 are nearest-rank. The longest silence is the largest rise of "
                       "TimestampOfReceive between consecutive rows, and ``longest_silence_line`` the row that "
                       "ends it.")
        .field("steps_back", &TimeChecks::steps_back)
        .field("largest_step_back", &TimeChecks::largest_step_back)
        .field("step_back_examples", &TimeChecks::step_back_examples)
        .field("delay_samples", &TimeChecks::delay_samples)
        .field("delay_min", &TimeChecks::delay_min)
        .field("delay_median", &TimeChecks::delay_median)
        .field("delay_p99", &TimeChecks::delay_p99)
        .field("delay_max", &TimeChecks::delay_max)
        .field("longest_silence", &TimeChecks::longest_silence)
        .field("longest_silence_line", &TimeChecks::longest_silence_line)
        .done();
    Record<TradeChecks>(module, "TradeChecks",
                        "Trade ids: repeats are ids at or below one already seen; jumps skip ids.")
        .field("repeats", &TradeChecks::repeats)
        .field("jumps", &TradeChecks::jumps)
        .field("ids_missing", &TradeChecks::ids_missing)
        .field("repeat_examples", &TradeChecks::repeat_examples)
        .field("jump_examples", &TradeChecks::jump_examples)
        .done();
    Record<Stretch>(module, "Stretch", "A run of consecutive states: its length and first line (None when empty).")
        .field("length", &Stretch::length)
        .field("start_line", &Stretch::start_line)
        .done();
    Record<BookHealth>(module, "BookHealth",
                       "The book replayed row by row (each symbol its own book).\n\n"
                       "A level row after which the best bid is at or above the best ask counts as inside a "
                       "message when more rows of the same depth message (or snapshot) follow, else at the "
                       "message's end. ``longest_crossed`` is in level rows; ``longest_empty_side`` in message "
                       "ends after which a side that had levels holds none.")
        .field("crossed_inside_message", &BookHealth::crossed_inside_message)
        .field("crossed_at_message_end", &BookHealth::crossed_at_message_end)
        .field("crossed_at_message_end_lines", &BookHealth::crossed_at_message_end_lines)
        .field("longest_crossed", &BookHealth::longest_crossed)
        .field("empty_side_message_ends", &BookHealth::empty_side_message_ends)
        .field("longest_empty_side", &BookHealth::longest_empty_side)
        .done();
    Record<SymbolReport>(module, "SymbolReport", "What the check found for one market and symbol.")
        .converted("market", [](const SymbolReport& s) { return py::str(market_text(s.market)); })
        .converted("symbol", [](const SymbolReport& s) { return text_of(s.symbol); })
        .field("rows", &SymbolReport::rows)
        .field("update_ids", &SymbolReport::update_ids)
        .field("snapshots", &SymbolReport::snapshots)
        .field("time", &SymbolReport::time)
        .field("trades", &SymbolReport::trades)
        .field("book", &SymbolReport::book)
        .converted("clean", &SymbolReport::clean)
        .done();
    Record<RecordingReport>(
        module, "RecordingReport",
        "What ``tessaline.check`` found in one file.\n\n"
        "``stream_damage`` says why the file's text ended before its end (a damaged compressed stream, or a file "
        "that shrank while read; None when it did not). ``file_findings`` says what is wrong with the file as a "
        "whole (no data rows, line ends that are lone carriage returns). ``clean`` is True when the text is "
        "whole, the file holds data rows, no row fails to decode and, for every market and symbol, the update "
        "ids run on without a break, TimestampOfReceive never steps back, no message leaves the book crossed or "
        "locked, and no trade id repeats.")
        // The path as the caller gave it: its bytes back to the str they came from.
        .converted(
            "path",
            [](const RecordingReport& r) { return py::module_::import("os").attr("fsdecode")(py::bytes(r.path)); })
        .field("bytes", &RecordingReport::bytes)
        .field("lines", &RecordingReport::lines)
        .field("rows", &RecordingReport::rows)
        .field("bad_rows", &RecordingReport::bad_rows)
        .field("bad_row_examples", &RecordingReport::bad_row_examples)
        .converted("stream_damage",
                   [](const RecordingReport& r) -> std::optional<py::str> {
                       if (!r.stream_damage) return std::nullopt;
                       return text_of(*r.stream_damage);
                   })
        .field("file_findings", &RecordingReport::file_findings)
        .field("symbols", &RecordingReport::symbols)
        .converted("clean", &RecordingReport::clean)
        .done();
}

}  // namespace

void register_check(py::module_& module) {
    // The longest line read as a row; a longer one is a bad row, skipped unheld.
    module.attr("MAX_LINE_BYTES") = kMaxLineBytes;
    register_report_types(module);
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
