// A task whose output has a size limit: converted as usual when that fits, else in
// two passes at a planned rate, checked, and converted again at a corrected rate while
// it is still too large; only a file within the limit gets the output's name.
#pragma once

namespace velmora {

class TFFmpeg;

// The whole run of a task whose OutputOptions.MaxFileSize is set. Raises
// FFMpegException with the reason when no run fits (the size it would need, a duration
// the plan cannot know); a stop request ends it after the current run.
void TranscodeWithinLimit(TFFmpeg& task);

// Tests: the first planned run's rate is multiplied by this (1: as planned), so that
// the correction after an over-size run can be seen. Not for production use.
void SetPlannedRateScaleForTesting(double scale);

}  // namespace velmora
