#include "metrics/order_book_metrics.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/console.hpp"
#include "common/number_format.hpp"
#include "metrics/metric_variables.hpp"
#include "metrics/replacing_file.hpp"
#include "metrics/rewritten_file.hpp"

namespace tessaline {

namespace {

// Collects the text in a large buffer and hands it to the file in big writes
// of whole pages.
template <class File>
class BufferedWriter {
public:
    explicit BufferedWriter(File& file) : file_(file), buffer_(new char[kCapacity]) {}
    ~BufferedWriter() {
        file_.write(buffer_.get(), used_);  // the last write may end mid-page
    }
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    void put(char c) {
        if (used_ == kCapacity) flush();
        buffer_[used_++] = c;
    }
    void write(const std::string& text) {
        if (kCapacity - used_ < text.size()) {
            flush();
            if (kCapacity - used_ < text.size()) {
                file_.write(buffer_.get(), used_);
                file_.write(text.data(), text.size());
                used_ = 0;
                return;
            }
        }
        text.copy(buffer_.get() + used_, text.size());
        used_ += text.size();
    }
    // A column's value often repeats from one row to the next (the best
    // prices between trades): its text is then copied, not formatted again.
    struct RepeatedNumber {
        std::uint64_t bits = 0;
        std::uint8_t length = 0;  // 0: nothing cached yet
        char text[kNumberBufferSize] = {};
    };

    void number(double value, RepeatedNumber& last) {
        if (kCapacity - used_ < kNumberBufferSize) flush();
        char* const at = buffer_.get() + used_;
        const auto bits = std::bit_cast<std::uint64_t>(value);
        if (last.length != 0 && last.bits == bits) {
            std::memcpy(at, last.text, kNumberBufferSize);
            used_ += last.length;
            return;
        }
        const auto length = static_cast<std::uint8_t>(format_number(at, value) - at);
        std::memcpy(last.text, at, length);
        last.bits = bits;
        last.length = length;
        used_ += length;
    }
    // Writes the whole pages held and keeps the rest (less than a page).
    void flush() noexcept {
        const std::size_t pages = used_ / File::kPageBytes * File::kPageBytes;
        file_.write(buffer_.get(), pages);
        std::memmove(buffer_.get(), buffer_.get() + pages, used_ - pages);
        used_ -= pages;
    }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    static_assert(kCapacity % File::kPageBytes == 0 && kCapacity > 2 * File::kPageBytes);
    File& file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// `variable` is null for a name that is no metric variable: an empty cell.
template <class File>
void write_cell(BufferedWriter<File>& out, const OrderBookMetricsEntry& row, const MetricVariable* variable,
                typename BufferedWriter<File>::RepeatedNumber& last) {
    if (variable == nullptr) return;
    if (variable->number == nullptr) {
        out.put(row.is_aggressor_ask ? '1' : '0');
    } else {
        out.number(row.*(variable->number), last);
    }
}

// The header line of the names, then a line per row; the last bytes reach
// the file when the writer goes.
template <class File>
void write_table(const OrderBookMetrics& table, File& file, WorkPacer pacer) {
    const std::vector<std::string>& variables = table.variables;
    // Resolved once per column, not per row.
    std::vector<const MetricVariable*> cells;
    cells.reserve(variables.size());
    for (const std::string& name : variables) cells.push_back(metric_variable_of(name));

    BufferedWriter<File> out(file);
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (i != 0) out.put(',');
        out.write(variables[i]);
    }
    out.put('\n');
    std::vector<typename BufferedWriter<File>::RepeatedNumber> last(cells.size());
    for (const OrderBookMetricsEntry& row : table.entries) {
        pacer.step();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i != 0) out.put(',');
            write_cell(out, row, cells[i], last[i]);
        }
        out.put('\n');
    }
}

void report_unwritable(const std::string& path) { report_line("Nie można otworzyć pliku do zapisu: " + path); }

}  // namespace

void OrderBookMetrics::to_csv(const std::string& path) const {
    RewrittenFile file(path);
    if (!file.is_open()) {
        report_unwritable(path);
        return;
    }
    write_table(*this, file, WorkPacer(nullptr, WorkPacer::Thread::Caller));
}

void to_csv_replacing(const OrderBookMetrics& table, const std::string& path, WorkControl* control,
                      WorkPacer::Thread thread) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    ReplacingFile file(path);
    if (!file.is_open()) {
        report_unwritable(path);
        return;
    }
    write_table(table, file, WorkPacer(control, thread));  // a stop leaves the old file: `file` goes unused
    if (!file.commit()) report_unwritable(path);
}

}  // namespace tessaline
