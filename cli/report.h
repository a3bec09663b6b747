// The machine-readable report of a batch: one line per input, CSV with a header or
// JSON Lines when the name ends in ".jsonl". Written once at the end (also after a
// stop) like an output: a hidden file beside it, renamed into place.
#pragma once

#include <string>
#include <vector>

#include "cli/batch.h"

namespace velmora::cli {

// The report's path for shard part K: "%K" becomes K (1 without shards).
std::string ReportPath(const std::string& pattern, int shardPart);

// Why the report cannot be written there (its folder is missing or not writable, or it
// is one of the inputs); empty when it can.
std::string ReportProblem(const std::string& path, const std::vector<std::string>& inputs);

// Writes the report of jobs; false with the reason in error.
bool WriteReport(const std::string& path, const std::vector<Job>& jobs, std::string& error);

// Text kept whole in a report: bytes that are not UTF-8 become "\xNN".
std::string EscapeInvalidUtf8(const std::string& text);
std::string CsvField(const std::string& text);
std::string JsonString(const std::string& text);

}  // namespace velmora::cli
