#include "engine/two_pass_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace velmora {
namespace {

// The number after "name:" in one picture's entry; 0 when it is missing.
double Field(std::string_view entry, std::string_view name) {
  for (size_t at = entry.find(name); at != std::string_view::npos; at = entry.find(name, at + 1)) {
    // A whole field name: "mv:" must not match inside "mc-var:".
    if (at > 0 && entry[at - 1] != ' ') continue;
    const std::string value(entry.substr(at + name.size(), 24));
    return std::strtod(value.c_str(), nullptr);
  }
  return 0;
}

}  // namespace

int64_t LeastSecondPassRate(const std::string& stats, double fps) {
  // Coarsest quantiser the rate control may use (31), in the statistics' lambda units.
  constexpr double kLargestQuality = 31 * 118.0;
  // Room for the rate control to converge: at exactly the least rate it does not.
  constexpr double kMargin = 1.25;
  double bits = 0;
  int pictures = 0;
  size_t start = 0;
  while (start < stats.size()) {
    size_t end = stats.find(';', start);
    if (end == std::string::npos) end = stats.size();
    const std::string_view entry(stats.data() + start, end - start);
    start = end + 1;
    if (entry.find("itex:") == std::string_view::npos) continue;
    const double quality = std::max(Field(entry, "q:"), 1.0);
    const double texture = Field(entry, "itex:") + Field(entry, "ptex:");
    bits += Field(entry, "mv:") + Field(entry, "misc:") + texture * quality / kLargestQuality;
    ++pictures;
  }
  if (pictures == 0 || fps <= 0) return 0;
  return static_cast<int64_t>(std::ceil(kMargin * bits * fps / pictures));
}

}  // namespace velmora
