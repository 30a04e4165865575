#pragma once
// Positional CSV files: one stream of one market per file, named by
// convention (parse_csv_name); the first non-comment line is a header that is
// skipped unread, and every later row is decoded by field position.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/work_pacer.hpp"
#include "ingest/csv_name.hpp"
#include "ingest/line_reader.hpp"
#include "ingest/records.hpp"
#include "ingest/row_views.hpp"

namespace tessaline {

// Decodes one data line by the layout of `info`. Throws std::runtime_error
// whose message is the row kind's prefix ("Error decoding OrderBookEntry: ",
// "Error decoding TradeEntry: ", "Error decoding snapshot OrderBookEntry: ")
// followed by the failure's own message.
DecodedEntry decode_positional_row(const CSVNameInfo& info, std::string_view line);

// Same decoding into views of `line`; `cells` is scratch space reused across calls.
void decode_positional_row(const CSVNameInfo& info, std::string_view line, std::vector<std::string_view>& cells,
                           DecodedRow& out);

// Streams the decoded rows of a positional file. Rows that do not decode are
// reported on standard error ("Błąd przetwarzania linii: " + line + " - " +
// message) and skipped; a damaged compressed stream is reported after the
// rows read before the damage.
class PositionalReader {
public:
    // parse_csv_name errors first (nothing opened), then the open error of LineReader.
    explicit PositionalReader(const std::string& csv_path);

    // The next decoded row, valid until the following call; nullptr at the end.
    const DecodedRow* next();

    const CSVNameInfo& info() const noexcept { return info_; }

    // How a compressed file's stream ended, once next() has returned nullptr.
    StreamDamage damage() const noexcept { return lines_.damage(); }

    // From now on, every line passed over without a row (a row that does
    // not decode, a comment, an empty line) steps a WorkPacer of `control`
    // on `thread`, so that a file of nothing else can be stopped too: next()
    // may then throw WorkInterrupted.
    void pace_skipped_lines(WorkControl* control, WorkPacer::Thread thread) noexcept {
        pacer_.emplace(control, thread);
    }

private:
    CSVNameInfo info_;
    LineReader lines_;
    std::optional<WorkPacer> pacer_;  // none: skipped lines only skipped
    bool header_seen_ = false;
    bool ended_ = false;
    std::vector<std::string_view> cells_;
    DecodedRow row_;
};

DecodedEntryList load_positional_csv(const std::string& csv_path);

}  // namespace tessaline
