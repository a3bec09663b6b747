// Output size limits as people write them ("25M", "1.5 GB", "8MiB") and file sizes as
// the window and the command line show them. No toolkit: both front ends use it.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/profiles.h"

namespace velmora::core {

// The smallest limit taken: below it a file holds little more than its headers.
constexpr int64_t kSmallestSizeLimit = 10000;

// Reads a size limit into bytes: a number (decimals with ".") and an optional unit, any
// case, a space allowed before it. K, M, G (KB, MB, GB) are powers of 1000, Ki, Mi, Gi
// (KiB, MiB, GiB) of 1024, B or none bytes. Returns why the text is not a usable limit,
// empty when it is; bytes is set only then.
std::string ParseSizeLimit(const std::string& text, int64_t& bytes);

// "14.2 MB", "830 KB", "512 B": powers of 1000, tenths below 100 of a unit. Rounded
// down, so that a file within its limit never shows above it.
std::string SizeText(int64_t bytes);

// The window's "Fit under" list: "No limit" (its default) and sizes ParseSizeLimit reads.
const ChoiceList& SizeLimitChoices();

}  // namespace velmora::core
