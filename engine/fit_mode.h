// How a picture of another shape goes into the chosen frame size.
#pragma once

namespace velmora {

enum class FitMode {
  Stretch,  // fill the frame; the sample aspect flag tells the shape
  Pad,      // the whole picture with black bars, square pixels
  Crop,     // fill the frame with the middle of the picture, square pixels
  Inside,   // the frame size is a box (either way round): the whole picture, as large
            // as fits without enlarging it, even sides, square pixels, no bars
};

}  // namespace velmora
