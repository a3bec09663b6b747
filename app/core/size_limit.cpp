#include "app/core/size_limit.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <iterator>

namespace velmora::core {
namespace {

constexpr const char* kFormHint = "give a size such as 25M, 500K, 1.5G or 8MiB";

// Bytes per unit; 0 for a text that is no unit.
int64_t UnitBytes(const std::string& unit) {
  struct Unit {
    const char* name;
    int64_t bytes;
  };
  constexpr int64_t ki = 1024, mi = ki * 1024, gi = mi * 1024;
  static constexpr Unit kUnits[] = {
      {"", 1},           {"b", 1},           {"k", 1000}, {"kb", 1000}, {"m", 1000000}, {"mb", 1000000},
      {"g", 1000000000}, {"gb", 1000000000}, {"ki", ki},  {"kib", ki},  {"mi", mi},     {"mib", mi},
      {"gi", gi},        {"gib", gi},
  };
  for (const Unit& u : kUnits)
    if (strcasecmp(unit.c_str(), u.name) == 0) return u.bytes;
  return 0;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string ParseSizeLimit(const std::string& text, int64_t& bytes) {
  const std::string given = Trimmed(text);
  // Digits and one point only: no sign, no exponent, no "inf".
  const size_t numberEnd = given.find_first_not_of("0123456789.");
  const std::string number = given.substr(0, numberEnd);
  const std::string unit = numberEnd == std::string::npos ? "" : Trimmed(given.substr(numberEnd));
  double value = 0;
  // from_chars reads "." whatever the locale the window runs in.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::fixed);
  const int64_t scale = UnitBytes(unit);
  if (number.empty() || error != std::errc() || end != number.data() + number.size() || scale == 0)
    return kFormHint;
  const double exact = value * static_cast<double>(scale);
  // 2^63 is the first double past every int64_t.
  if (!(exact < 9223372036854775808.0)) return "too large";
  // Rounded, not cut: "0.29M" is 289999.99... in binary.
  const int64_t rounded = std::llround(exact);
  if (rounded < kSmallestSizeLimit) return "the smallest limit is " + SizeText(kSmallestSizeLimit);
  bytes = rounded;
  return "";
}

std::string SizeText(int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  int64_t scale = 1000;
  size_t unit = 0;
  // The first unit that leaves less than 1000 of it; EB holds every int64_t.
  while (unit + 1 < std::size(kUnits) && bytes / scale >= 1000) scale *= 1000, ++unit;
  // Whole numbers, not doubles: 14200000 bytes must not come out as 14.1 MB.
  const int64_t tenths = bytes / (scale / 10);
  std::string number = std::to_string(tenths / 10);
  if (tenths < 1000 && tenths % 10) number += "." + std::to_string(tenths % 10);
  return number + " " + kUnits[unit];
}

const ChoiceList& SizeLimitChoices() {
  static const ChoiceList kList{{"No limit", "8 MB", "10 MB", "16 MB", "25 MB", "50 MB", "100 MB", "500 MB"}, 0};
  return kList;
}

}  // namespace velmora::core
