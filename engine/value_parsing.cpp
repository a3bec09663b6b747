/*
 * Turns option value texts into numbers in two ways: strictly, where the whole text must be one
 * number or an FFMpegException is raised, or C-style, where a shared cursor moves past each number
 * so callers can chain ReadCInt or ReadCDouble with SkipOneSeparator across a list. The two string
 * helpers shorten UTF-8 at a character boundary and strip blank and control bytes.
 */
#include "engine/value_parsing.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/ffmpeg_exception.h"

namespace velmora {
namespace {

// One leading '+' is skipped by hand, and a '-' after it, as in "+-5", is refused. from_chars must
// also consume every byte, so "5x" or an out-of-range value fails.
template <class T>
bool ParseWhole(const char* text, T& out) {
  if (!text || !*text) return false;
  const char* begin = text;
  const char* end = text + std::strlen(text);
  if (*begin == '+') ++begin;  // from_chars takes '-' but not '+'
  if (begin == end || *begin == '+' || (*begin == '-' && begin != text)) return false;
  auto [ptr, ec] = std::from_chars(begin, end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

int32_t StrictInt(const char* text) {
  int32_t value = 0;
  if (!ParseWhole(text, value))
    throw FFMpegException("'" + std::string(text ? text : "") + "' is not a valid integer value");
  return value;
}

int64_t StrictInt64(const char* text) {
  int64_t value = 0;
  if (!ParseWhole(text, value))
    throw FFMpegException("'" + std::string(text ? text : "") + "' is not a valid integer value");
  return value;
}

double StrictFloat(const char* text) {
  double value = 0;
  // from_chars reads "inf" and "nan", so finiteness is checked here.
  if (!ParseWhole(text, value) || !std::isfinite(value))
    throw FFMpegException("'" + std::string(text ? text : "") +
                          "' is not a valid floating point value");
  return value;
}

std::string CutUtf8(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // The end steps back over continuation bytes (10xxxxxx), so the cut lands just before a lead
  // byte. A two-byte character at offsets 0 and 1 with maxBytes 1 gives an empty string.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string TrimControl(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

int32_t ReadCInt(const char** cursor) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(*cursor, &end, 0);
  *cursor = end;
  // When there are no digits, strtol leaves the cursor where it was and the result is 0.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double ReadCDouble(const char** cursor) {
  // Like strtod, but "." whatever the locale: the GUI toolkit sets the user's locale.
  const char* p = *cursor;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double value = 0;
  auto [end, ec] = std::from_chars(p, p + std::strlen(p), value);
  if (ec == std::errc::invalid_argument) return 0.0;  // nothing read: cursor stays
  *cursor = end;
  return negative ? -value : value;
}

void SkipOneSeparator(const char** cursor) {
  if (**cursor) ++*cursor;
}

}  // namespace velmora
