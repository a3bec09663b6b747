// How a picture of another shape goes into the chosen frame size.
#pragma once

namespace velmora {

enum class FitMode {
  Stretch,  // fill the frame; the sample aspect flag tells the shape
  Pad,      // the whole picture with black bars, square pixels
  Crop,     // fill the frame with the middle of the picture, square pixels
};

}  // namespace velmora
