#include "metrics/order_book_metrics.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "ingest/console.hpp"
#include "ingest/number_format.hpp"
#include "metrics/metric_variables.hpp"

namespace tessaline {

namespace {

// Which cell a column shows; resolved once per column, not per row.
enum class Cell : unsigned char {
    BestAsk, BestBid, MidPrice, BestVolumeImbalance, QueueImbalance, VolumeImbalance, Gap, IsAggressorAsk, Empty,
};

Cell cell_of(const std::string& name) noexcept {
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (name == kMetricNames[bit]) return static_cast<Cell>(bit);
    }
    return Cell::Empty;
}

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Collects the text in a large buffer and hands it to the file in big writes.
class BufferedWriter {
public:
    explicit BufferedWriter(std::FILE* file) : file_(file), buffer_(new char[kCapacity]) {}
    ~BufferedWriter() { flush(); }
    BufferedWriter(const BufferedWriter&) = delete;
    BufferedWriter& operator=(const BufferedWriter&) = delete;

    void put(char c) {
        if (used_ == kCapacity) flush();
        buffer_[used_++] = c;
    }
    void write(const std::string& text) {
        if (kCapacity - used_ < text.size()) {
            flush();
            if (text.size() >= kCapacity) {
                std::fwrite(text.data(), 1, text.size(), file_);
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
    void flush() noexcept {
        if (used_ != 0) std::fwrite(buffer_.get(), 1, used_, file_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    std::FILE* file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

void write_cell(BufferedWriter& out, const OrderBookMetricsEntry& row, Cell cell,
                BufferedWriter::RepeatedNumber& last) {
    switch (cell) {
        case Cell::BestAsk: out.number(row.best_ask, last); break;
        case Cell::BestBid: out.number(row.best_bid, last); break;
        case Cell::MidPrice: out.number(row.mid_price, last); break;
        case Cell::BestVolumeImbalance: out.number(row.best_volume_imbalance, last); break;
        case Cell::QueueImbalance: out.number(row.queue_imbalance, last); break;
        case Cell::VolumeImbalance: out.number(row.volume_imbalance, last); break;
        case Cell::Gap: out.number(row.gap, last); break;
        case Cell::IsAggressorAsk: out.put(row.is_aggressor_ask ? '1' : '0'); break;
        case Cell::Empty: break;
    }
}

}  // namespace

void OrderBookMetrics::to_csv(const std::string& path) const {
    // A path holding a NUL byte names no file (fopen would truncate another one).
    std::unique_ptr<std::FILE, FileCloser> file(
        path.find('\0') == std::string::npos ? std::fopen(path.c_str(), "w") : nullptr);
    if (!file) {
        report_line("Nie można otworzyć pliku do zapisu: " + path);
        return;
    }
    // Our own buffer does the batching; the stream's would only add a copy.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    std::vector<Cell> cells;
    cells.reserve(variables.size());
    for (const std::string& name : variables) cells.push_back(cell_of(name));

    BufferedWriter out(file.get());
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
