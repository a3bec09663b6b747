#include "engine/recording_date.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "medialib/functions.h"

namespace velmora {
namespace {

// Reads exactly `digits` decimal digits at text[at]; false when they are not there.
bool Digits(std::string_view text, size_t at, size_t digits, int& value) {
  if (at + digits > text.size()) return false;
  for (size_t i = at; i < at + digits; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  std::from_chars(text.data() + at, text.data() + at + digits, value);
  return true;
}

// A zone designator ("", "Z", "+HH", "+HHMM", "+HH:MM") as seconds east of UTC.
std::optional<int64_t> ZoneOffset(std::string_view zone) {
  if (zone.empty() || zone == "Z" || zone == "z") return 0;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  int hours = 0, minutes = 0;
  const bool read = Digits(zone, 1, 2, hours) &&
                    (zone.size() == 3 || (zone.size() == 5 && Digits(zone, 3, 2, minutes)) ||
                     (zone.size() == 6 && zone[3] == ':' && Digits(zone, 4, 2, minutes)));
  if (!read || hours > 14 || minutes > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

const char* Tag(const AVFormatContext* ic, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(ic->metadata, key, nullptr, 0);
  return entry ? entry->value : nullptr;
}

}  // namespace

std::optional<int64_t> ParseRecordingDate(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' ||
      !Digits(text, 17, 2, second))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // 60: a leap second, which the clock counts as the first second of the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // The fraction is dropped: creation times are written in whole seconds.
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    at = end;
  }
  const std::optional<int64_t> offset = ZoneOffset(text.substr(at));
  if (!offset) return std::nullopt;
  const int64_t seconds = sys_days(date).time_since_epoch().count() * int64_t{86400} + hour * 3600 + minute * 60 +
                          second - *offset;
  if (seconds <= 0) return std::nullopt;
  return seconds;
}

std::optional<int64_t> RecordingDateOf(const AVFormatContext* ic) {
  // A phone's own recording date comes first: editing and re-muxing programs set the
  // container's creation time to the moment they wrote the file, and leave this one.
  for (const char* key : {"com.apple.quicktime.creationdate", "creation_time"}) {
    const char* text = Tag(ic, key);
    if (!text) continue;
    if (std::optional<int64_t> date = ParseRecordingDate(text)) return date;
  }
  return std::nullopt;
}

bool CopyModificationTime(const std::string& source, int fd, const std::string& path) {
  struct stat info {};
  if (stat(source.c_str(), &info) != 0) return false;
  // The access time is left as it is: only the modification time orders files by date.
  const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  return fd >= 0 ? futimens(fd, times) == 0 : utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace velmora
