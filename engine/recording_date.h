// When an input was recorded, as its container tells it, and the file times an output
// takes over from its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct AVFormatContext;

namespace velmora {

// Seconds since the epoch of a date-time as containers store it:
// "YYYY-MM-DD[T ]HH:MM:SS", optional fraction, then "Z", "+HH:MM", "+HHMM", "+HH"
// or nothing (UTC). Nothing for any other text and for dates not after the epoch
// (what cameras without a clock write).
std::optional<int64_t> ParseRecordingDate(std::string_view text);

// The recording time of an opened input: its QuickTime creation date, else the
// container's creation time; nothing when it has neither.
std::optional<int64_t> RecordingDateOf(const AVFormatContext* ic);

// Gives the file open at fd (or, when fd is -1, the file at path) the modification
// time of the file at source. False with errno set.
bool CopyModificationTime(const std::string& source, int fd, const std::string& path);

}  // namespace velmora
