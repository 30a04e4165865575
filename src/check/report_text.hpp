#pragma once
// The text form of a check's report (str() of tessaline.check's result):
// written here in one pass, as a file of a hundred thousand symbols gives a
// million lines of it.

#include <string>
#include <vector>

#include "check/recording_report.hpp"

namespace tessaline {

// One short line per kind of finding that makes the symbol not clean.
std::vector<std::string> symbol_findings(const SymbolReport& symbol);

// The report as text, from just after its path ("<path>: " goes first):
// the file's line, then one block per market and symbol. Text taken from
// the file (symbols, bad rows) stays as its bytes.
std::string report_text(const RecordingReport& report);

}  // namespace tessaline
