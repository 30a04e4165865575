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
#include "metrics/rewritten_file.hpp"

namespace tessaline {

namespace {

// Collects the text in a large buffer and hands it to the file in big writes
// of whole pages.
class BufferedWriter {
public:
    explicit BufferedWriter(RewrittenFile& file) : file_(file), buffer_(new char[kCapacity]) {}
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
        const std::size_t pages = used_ / RewrittenFile::kPageBytes * RewrittenFile::kPageBytes;
        file_.write(buffer_.get(), pages);
        std::memmove(buffer_.get(), buffer_.get() + pages, used_ - pages);
        used_ -= pages;
    }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    static_assert(kCapacity % RewrittenFile::kPageBytes == 0 && kCapacity > 2 * RewrittenFile::kPageBytes);
    RewrittenFile& file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// `variable` is null for a name that is no metric variable: an empty cell.
void write_cell(BufferedWriter& out, const OrderBookMetricsEntry& row, const MetricVariable* variable,
                BufferedWriter::RepeatedNumber& last) {
    if (variable == nullptr) return;
    if (variable->number == nullptr) {
        out.put(row.is_aggressor_ask ? '1' : '0');
    } else {
        out.number(row.*(variable->number), last);
    }
}

}  // namespace

void OrderBookMetrics::to_csv(const std::string& path) const {
    RewrittenFile file(path);
    if (!file.is_open()) {
        report_line("Nie można otworzyć pliku do zapisu: " + path);
        return;
    }

    // Resolved once per column, not per row.
    std::vector<const MetricVariable*> cells;
    cells.reserve(variables.size());
    for (const std::string& name : variables) cells.push_back(metric_variable_of(name));

    BufferedWriter out(file);
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (i != 0) out.put(',');
        out.write(variables[i]);
    }
    out.put('\n');
    std::vector<BufferedWriter::RepeatedNumber> last(cells.size());
    for (const OrderBookMetricsEntry& row : entries) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i != 0) out.put(',');
            write_cell(out, row, cells[i], last[i]);
        }
        out.put('\n');
    }
}

void to_csv_creating_parent(const OrderBookMetrics& table, const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(parent, ignored);
    }
    table.to_csv(path);
}

}  // namespace tessaline
