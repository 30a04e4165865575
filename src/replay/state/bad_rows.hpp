#pragma once
// The rows of a file that did not decode, as every public operation reports
// them: how many, the first few (with their 1-based line numbers), and the
// damage of a compressed stream. In the stopping mode the first bad row ends
// the reading.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/line_reader.hpp"
#include "ingest/row_failure_sink.hpp"
#include "ingest/stream_damage.hpp"

namespace tessaline {

struct BadLine {
    std::uint64_t line_number = 0;  // 1-based; 0 when the file changed since
    std::uint64_t offset = 0;       // where the row's line starts
    std::string line;
    std::string message;
};

class BadRows final : public RowFailureSink {
public:
    static constexpr std::size_t kKept = 5;

    // Thrown by row_failed to end the reading in the stopping mode.
    struct Stop {};

    explicit BadRows(bool stop_at_first = false) noexcept : stop_at_first_(stop_at_first) {}

    void row_failed(std::uint64_t offset, std::string_view line, const char* message) override {
        ++count_;
        if (kept_.size() < kKept) kept_.push_back(BadLine{0, offset, std::string(line), message});
        if (stop_at_first_) throw Stop{};
    }

    void stream_damaged(StreamDamage damage, std::string_view csv_path) override {
        damage_ = stream_damage_message(damage, csv_path);
    }

    std::uint64_t count() const noexcept { return count_; }
    const std::vector<BadLine>& kept() const noexcept { return kept_; }
    // A damaged compressed stream's message, else empty.
    const std::string& damage() const noexcept { return damage_; }

    // Fills in the kept rows' line numbers, reading the file again up to the
    // last of them (only the few rows reported pay for it).
    void number_lines(const std::string& csv_path) {
        if (kept_.empty()) return;
        LineReader lines(csv_path);
        std::string_view line;
        std::uint64_t number = 0;
        std::size_t next = 0;
        while (next < kept_.size() && lines.next(line)) {
            ++number;
            while (next < kept_.size() && kept_[next].offset == lines.line_start()) kept_[next++].line_number = number;
        }
    }

private:
    bool stop_at_first_;
    std::uint64_t count_ = 0;
    std::vector<BadLine> kept_;
    std::string damage_;
};

}  // namespace tessaline
