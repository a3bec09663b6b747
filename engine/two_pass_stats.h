// What a first pass's statistics say about the second pass.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// The least average rate, bit/s, at which the libraries' own two-pass rate control
// (MPEG-4 Part 2, H.263 and their kin) can encode the pictures these statistics
// describe at fps pictures a second; 0 when the text holds no such statistics. Asked
// for less, that rate control gives up while the encoder opens, and the libraries of
// this generation then free its state twice.
int64_t LeastSecondPassRate(const std::string& stats, double fps);

}  // namespace velmora
