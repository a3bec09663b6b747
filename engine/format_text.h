// printf-style text for messages. The format attribute lets -Wformat check every call's
// arguments against its format string.
#pragma once

#include <cstdarg>
#include <string>

namespace velmora {

// The whole formatted text, however long; empty when the format cannot be applied.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same from an argument list, for callbacks that receive one.
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace velmora
