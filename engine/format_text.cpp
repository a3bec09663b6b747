#include "engine/format_text.h"

#include <cstdio>

namespace velmora {

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

std::string FormatTextV(const char* format, va_list args) {
  // Most messages fit here; longer ones are formatted again at their exact size.
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (size < 0) return "";
  if (static_cast<size_t>(size) < sizeof small) return std::string(small, static_cast<size_t>(size));
  std::string text(static_cast<size_t>(size), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace velmora
