#pragma once
// Faults in the pages of a table's columns on the other core while the
// table is filled row by row on this one.
//
// A large column is only address space until a row is first written there,
// and the first write to each page then stops the writer for a page fault.
// On the virtual machines we measure, faulting in fresh memory is slower
// than the replay that fills it: a table of top-ten levels (320 bytes a row)
// spends more time in page faults than in the replay. A helper thread asks the kernel to fault the pages in
// (MADV_POPULATE_WRITE: mapped writable, contents untouched) a stretch of
// rows at a time, ahead of the writer, but never more than a few stretches
// ahead: memory the writer frees as it goes (the events it has replayed)
// then makes room for the pages faulted in, and the process's peak stays
// where the table alone would put it. The writer never waits for the
// helper; where the helper is behind, the writer faults its pages in
// itself, as without it. (Its gain: bench/results.md, "Measured by hand".)
// A kernel without MADV_POPULATE_WRITE (before Linux 5.14) refuses the
// first call, and the helper stops there.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/detail/run_both.hpp"

namespace tessaline::detail {

class ColumnPrefault {
public:
    // One column: where its row 0 lies and how many bytes a row takes.
    struct Column {
        void* data;
        std::size_t bytes_per_row;
    };

    // Starts faulting in rows [0, rows) of `columns`, a stretch of rows of
    // every column at a time, in row order. Does nothing when there is
    // nothing to fault in (no row or no column: no thread is started for
    // it), when no thread can be started or the kernel has no way to do it.
    ColumnPrefault(std::vector<Column> columns, std::size_t rows) noexcept : columns_(std::move(columns)) {
#if defined(MADV_POPULATE_WRITE)
        if (rows == 0 || columns_.empty()) return;
        helper_ = start_thread_or_none([this, rows](const std::stop_token& stop) { fault_in(rows, stop); });
#else
        (void)rows;
#endif
    }

    // Tells the helper that the writer has reached row `row`; cheap enough
    // to call for every row.
    void reached(std::size_t row) noexcept {
        if ((row & (kStretchRows - 1)) == 0) writer_row_.store(row, std::memory_order_relaxed);
    }

    // Whether a helper thread was started.
    bool started() const noexcept { return helper_.joinable(); }

    // Stops the helper and waits for it: past this call it touches none of
    // the columns, which may then shrink or go.
    void stop() noexcept {
        helper_.request_stop();
        if (helper_.joinable()) helper_.join();
    }

    ~ColumnPrefault() { stop(); }

    ColumnPrefault(const ColumnPrefault&) = delete;
    ColumnPrefault& operator=(const ColumnPrefault&) = delete;

private:
    static constexpr std::size_t kStretchRows = std::size_t{1} << 14;
    static constexpr std::size_t kLeadRows = 4 * kStretchRows;  // how far ahead of the writer it may go

#if defined(MADV_POPULATE_WRITE)
    void fault_in(std::size_t rows, const std::stop_token& stop) const noexcept {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (std::size_t first = 0; first < rows; first += kStretchRows) {
            const std::size_t end_row = rows - first < kStretchRows ? rows : first + kStretchRows;
            while (first >= writer_row_.load(std::memory_order_relaxed) + kLeadRows) {
                if (stop.stop_requested()) return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            for (const Column& column : columns_) {
                if (stop.stop_requested()) return;
                // From the first page boundary in the stretch to its end; the
                // kernel takes the last page whole (only mapped, never
                // changed, whatever else it holds), which also covers the
                // next stretch's first part page. The column's very first
                // part page is left to the writer.
                char* const base = static_cast<char*>(column.data);
                const std::size_t from = first * column.bytes_per_row;
                const std::size_t to = end_row * column.bytes_per_row;
                const std::size_t into_page = (reinterpret_cast<std::uintptr_t>(base) + from) % page;
                const std::size_t begin = into_page == 0 ? from : from + (page - into_page);
                if (to <= begin) continue;
                if (madvise(base + begin, to - begin, MADV_POPULATE_WRITE) != 0) return;
            }
        }
    }
#endif

    std::vector<Column> columns_;
    std::atomic<std::size_t> writer_row_{0};
    std::jthread helper_;
};

}  // namespace tessaline::detail
