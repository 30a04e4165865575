// The recording check: tessaline._core._check_recording(path) runs the check
// without the interpreter lock and returns its findings as plain dicts and
// lists, which the package's check() wraps in report objects. Ctrl-C stops
// it between rows.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "check/recording_check.hpp"
#include "check/recording_report.hpp"
#include "common/work_control.hpp"
#include "ingest/line_reader.hpp"
#include "module/registration.hpp"

namespace py = pybind11;

namespace tessaline::bindings {

namespace {

// Looks for a pending Ctrl-C at each checkpoint; the KeyboardInterrupt it
// raises stays set for the caller to see.
class InterruptibleWork final : public WorkControl {
public:
    bool checkpoint(std::uint64_t, std::uint64_t) override {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() == 0) return true;
        interrupt_.restore_from_current();
        return false;
    }

    [[noreturn]] void raise() { interrupt_.raise(); }

private:
    // The Python error a checkpoint took over, held until the lock is back.
    struct PendingError {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        void restore_from_current() { PyErr_Fetch(&type, &value, &traceback); }
        [[noreturn]] void raise() {
            PyErr_Restore(type, value, traceback);
            type = value = traceback = nullptr;
            throw py::error_already_set();
        }
    } interrupt_;
};

const char* market_name(Market market) noexcept {
    switch (market) {
        case Market::SPOT: return "SPOT";
        case Market::USD_M_FUTURES: return "USD_M_FUTURES";
        case Market::COIN_M_FUTURES: return "COIN_M_FUTURES";
    }
    return "";
}

const char* finding_name(UpdateIdFinding kind) noexcept {
    switch (kind) {
        case UpdateIdFinding::Gap: return "gap";
        case UpdateIdFinding::Overlap: return "overlap";
        case UpdateIdFinding::Repeated: return "repeated";
        case UpdateIdFinding::OutOfOrder: return "out_of_order";
        case UpdateIdFinding::Inverted: return "inverted";
    }
    return "";
}

py::list line_examples(const std::vector<LineExample>& examples, const char* value_name) {
    py::list out;
    for (const LineExample& example : examples) {
        py::dict item;
        item["line"] = example.line;
        item[value_name] = example.value;
        out.append(item);
    }
    return out;
}

py::dict stretch(const Stretch& value) {
    py::dict out;
    out["length"] = value.length;
    out["start_line"] = value.length == 0 ? py::object(py::none()) : py::object(py::int_(value.start_line));
    return out;
}

py::dict symbol_dict(const SymbolReport& s) {
    py::dict out;
    out["market"] = market_name(s.market);
    out["symbol"] = py::bytes(s.symbol).attr("decode")("utf-8", "replace");

    py::dict rows;
    rows["snapshot_levels"] = s.snapshot_levels;
    rows["depth_update_rows"] = s.depth_update_rows;
    rows["depth_messages"] = s.depth_messages;
    rows["trades"] = s.trades;
    out["rows"] = rows;

    py::dict ids;
    ids["gaps"] = s.id_gaps;
    ids["ids_missing"] = s.ids_missing;
    ids["overlaps"] = s.id_overlaps;
    ids["repeated"] = s.repeated_messages;
    ids["out_of_order"] = s.out_of_order_messages;
    ids["inverted"] = s.inverted_messages;
    py::list examples;
    for (const UpdateIdExample& example : s.update_id_examples) {
        py::dict item;
        item["kind"] = finding_name(example.kind);
        item["line"] = example.line;
        item["expected"] = example.expected;
        item["found"] = example.found;
        item["missing"] = example.missing ? py::object(py::int_(*example.missing)) : py::object(py::none());
        examples.append(item);
    }
    ids["examples"] = examples;
    out["update_ids"] = ids;

    py::dict snapshots;
    snapshots["count"] = s.snapshots;
    py::list snapshot_lines;
    for (std::uint64_t line : s.snapshot_lines) snapshot_lines.append(line);
    snapshots["lines"] = snapshot_lines;
    snapshots["messages_before_first"] = s.messages_before_first_snapshot;
    out["snapshots"] = snapshots;

    py::dict time;
    time["steps_back"] = s.receive_steps_back;
    time["largest_step_back"] = s.largest_step_back;
    time["step_back_examples"] = line_examples(s.step_back_examples, "step");
    const bool has_delays = s.delay_samples != 0;
    auto delay = [has_delays](std::int64_t value) {
        return has_delays ? py::object(py::int_(value)) : py::object(py::none());
    };
    time["delay_samples"] = s.delay_samples;
    time["delay_min"] = delay(s.delay_min);
    time["delay_median"] = delay(s.delay_median);
    time["delay_p99"] = delay(s.delay_p99);
    time["delay_max"] = delay(s.delay_max);
    time["longest_silence"] = s.longest_silence;
    time["longest_silence_line"] =
        s.longest_silence_line == 0 ? py::object(py::none()) : py::object(py::int_(s.longest_silence_line));
    out["time"] = time;

    py::dict trades;
    trades["repeats"] = s.trade_id_repeats;
    trades["jumps"] = s.trade_id_jumps;
    trades["ids_missing"] = s.trade_ids_missing;
    trades["repeat_examples"] = line_examples(s.trade_repeat_examples, "trade_id");
    trades["jump_examples"] = line_examples(s.trade_jump_examples, "missing");
    out["trades"] = trades;

    py::dict book;
    book["crossed_inside_message"] = s.crossed_inside_message;
    book["crossed_at_message_end"] = s.crossed_at_message_end;
    py::list crossed_lines;
    for (std::uint64_t line : s.crossed_at_end_lines) crossed_lines.append(line);
    book["crossed_at_message_end_lines"] = crossed_lines;
    book["longest_crossed"] = stretch(s.longest_crossed);
    book["empty_side_message_ends"] = s.empty_side_message_ends;
    book["longest_empty_side"] = stretch(s.longest_empty_side);
    out["book"] = book;
    out["clean"] = s.clean();
    return out;
}

py::dict report_dict(const RecordingReport& report) {
    py::dict out;
    out["bytes"] = report.bytes;
    out["lines"] = report.lines;
    out["rows"] = report.rows;
    out["bad_rows"] = report.bad_rows;
    py::list bad;
    for (const BadRowExample& example : report.bad_row_examples) {
        py::dict item;
        item["line"] = example.line;
        item["text"] = py::bytes(example.text).attr("decode")("utf-8", "replace");
        item["message"] = py::bytes(example.message).attr("decode")("utf-8", "replace");
        bad.append(item);
    }
    out["bad_row_examples"] = bad;
    out["stream_damage"] = report.stream_damage.empty()
                               ? py::object(py::none())
                               : py::object(py::bytes(report.stream_damage).attr("decode")("utf-8", "replace"));
    py::list symbols;
    for (const SymbolReport& symbol : report.symbols) symbols.append(symbol_dict(symbol));
    py::list file_findings;
    for (const std::string& finding : report.file_findings) file_findings.append(finding);
    out["file_findings"] = file_findings;
    out["symbols"] = symbols;
    out["clean"] = report.clean();
    return out;
}

}  // namespace

void register_check(py::module_& module) {
    // The longest line read as a row; a longer one is a bad row, skipped unheld.
    module.attr("MAX_LINE_BYTES") = kMaxLineBytes;
    module.def(
        "_check_recording",
        [](const std::string& path) {
            InterruptibleWork control;
            RecordingReport report;
            bool interrupted = false;
            {
                py::gil_scoped_release unlocked;
                try {
                    report = check_recording(path, &control);
                } catch (const WorkInterrupted&) {
                    interrupted = true;
                }
            }
            if (interrupted) control.raise();
            return report_dict(report);
        },
        py::arg("path"), "The findings of a recording check as plain dicts (see tessaline.check).");
}

}  // namespace tessaline::bindings
