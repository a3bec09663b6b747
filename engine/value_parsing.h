// Strict conversions of option value texts, and the C-style number reading of the
// stream-map options.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Decimal only, optional sign, nothing else; failures raise FFMpegException with
// "'%s' is not a valid integer value" (or "floating point" for floats).
int32_t StrictInt(const char* text);
int64_t StrictInt64(const char* text);
// "." is the decimal point whatever the locale; infinities and NaN are refused.
double StrictFloat(const char* text);

// At most maxBytes of UTF-8 text, never splitting a character.
std::string CutUtf8(const std::string& text, size_t maxBytes);

// Removes blanks and control characters from both ends.
std::string TrimControl(const std::string& text);

// Reads one integer like C strtol with base 0 (0x.. hex, 0.. octal) starting at *cursor,
// clamped to int32; advances *cursor past it.
int32_t ReadCInt(const char** cursor);
double ReadCDouble(const char** cursor);
// Skips exactly one separator character when text follows.
void SkipOneSeparator(const char** cursor);

}  // namespace velmora
