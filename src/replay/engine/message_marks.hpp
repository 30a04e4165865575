#pragma once
// Where depth messages end, and the clock offset, over rows read in file
// order (KeyColumns::WithMessages): a whole load marks each part's rows and
// joins the parts, a stream marks its rows as it decodes them. A row learns
// whether it continues the message of the row before it once that row is
// known: a part's first row at the join.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ingest/row_views.hpp"
#include "replay/engine/keyed_events.hpp"

namespace tessaline {

struct MessageMarks {
    struct Row {
        std::int64_t final_update_id = 0;
        std::int64_t event_time = 0;
        bool depth_update = false;
    };

    static Row row_of(const DecodedRow& row) noexcept {
        if (row.is_trade || row.is_snapshot) return {};
        return {row.depth.final_update_id, row.depth.event_time, true};
    }

    static bool continues(const std::optional<Row>& before, const Row& row) noexcept {
        return before && before->depth_update && row.depth_update && before->final_update_id == row.final_update_id &&
               before->event_time == row.event_time;
    }

    // Takes the next row; true when it continues the message of the one before.
    bool pass(const DecodedRow& decoded, const EventKey& key) noexcept {
        const Row row = row_of(decoded);
        const bool continued = continues(last, row);
        if (!first) first = row;
        last = row;
        if (key.kind != RowKind::SnapshotLevel) {
            const std::int64_t gap = key.event_time - key.timestamp_of_receive;
            clock_offset = clock_offset ? std::max(*clock_offset, gap) : gap;
        }
        return continued;
    }

    // Takes in the marks of the part that follows, whose keys are `later`.
    void join(const MessageMarks& later, EventKeys& later_keys) noexcept {
        if (later.first && later_keys.size() != 0) {
            later_keys.continues_message[0] = continues(last, *later.first) ? 1 : 0;
        }
        if (later.last) last = later.last;
        if (later.clock_offset)
            clock_offset = clock_offset ? std::max(*clock_offset, *later.clock_offset) : later.clock_offset;
    }

    std::optional<Row> first;  // the part's first row
    std::optional<Row> last;   // the last row passed (also before the part, where known)
    std::optional<std::int64_t> clock_offset;
};

}  // namespace tessaline
