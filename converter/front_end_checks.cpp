// What the component answers for front ends before and between runs: option checks,
// encoders, leftovers of earlier runs and a read-only view of a task.
#include <exception>

#include "converter/av_converter.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

// The extra-option lines of text without those judged against each input.
std::string WithoutInputDependent(const std::string& text) {
  std::string kept, rest = text;
  for (char& c : rest)
    if (c == '\r') c = '\n';
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('\n', start);
    if (end == std::string::npos) end = rest.size();
    const std::string line = rest.substr(start, end - start);
    const std::string name = line.substr(0, line.find('='));
    if (!TCustomAVConverter::InputDependentOption(name)) kept += line + "\n";
    start = end + 1;
  }
  return kept;
}

// What front ends refuse although the option layer takes it: values that would be
// taken and then have no effect, or no meaning. scratch has just applied the option.
// Empty when the value is usable.
std::string UnusableValue(TFFmpeg& scratch, const std::string& name, const std::string& value) {
  const EngineSettings& s = scratch.Settings;
  if (name == "vc" || name == "tvstd")
    return "'" + name + "' is an input option of capture devices: it has no effect on files";
  if (name == "t" && scratch.ParseTime(value.c_str(), true, "t") < 1000) return "the duration must be at least 1 ms";
  if (name == "ss" && scratch.ParseTime(value.c_str(), true, "ss") < 0) return "a start time cannot be negative";
  for (const auto& [option, field] : {std::pair{"muxdelay", s.MuxMaxDelay}, std::pair{"muxpreload", s.MuxPreload},
                                      std::pair{"dts_delta_threshold", s.DtsDeltaThreshold},
                                      std::pair{"adrift_threshold", s.AudioDriftThreshold}})
    if (name == option && field < 0) return "a time cannot be negative";
  if ((name == "pix_fmt" && value != "list" && s.FramePixFmt < 0) ||
      (name == "sample_fmt" && value != "list" && s.AudioSampleFmt < 0))
    return "unknown " + std::string(name == "pix_fmt" ? "pixel" : "sample") + " format '" + value + "'";
  if ((name == "vcodec" || name == "acodec" || name == "scodec") && value != "copy") {
    const AVMediaType type = name[0] == 'v' ? AVMEDIA_TYPE_VIDEO : name[0] == 'a' ? AVMEDIA_TYPE_AUDIO
                                                                               : AVMEDIA_TYPE_SUBTITLE;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!scratch.FindCodec(value.c_str(), type, true, id)) return scratch.LastError;
  }
  return "";
}

}  // namespace

bool TCustomAVConverter::InputDependentOption(const std::string& name) {
  // Crop bands are measured against the input's picture; a target without a norm takes
  // the input's frame rate.
  return name == "croptop" || name == "cropbottom" || name == "cropleft" || name == "cropright" ||
         name == "target";
}

std::string TCustomAVConverter::CheckOption(const std::string& name, const std::string& value, bool& unknown) const {
  unknown = false;
  TFFmpeg scratch;
  scratch.ResetSettings();
  try {
    if (TCustomFFmpeg::IsEngineOption(name.c_str())) {
      if (InputDependentOption(name)) {
        // A stand-in input, larger than any picture and at a PAL rate: only the
        // value's form is judged here.
        scratch.Settings.FrameWidth = scratch.Settings.FrameHeight = 1 << 20;
        scratch.Settings.FrameRate = {25, 1};
      }
      scratch.SetOption(name.c_str(), value.c_str());
      return UnusableValue(scratch, name, value);
    } else if (!scratch.SetGenericOption(name.c_str(), value.empty() ? "1" : value.c_str())) {
      unknown = true;
      return "Unknown option '" + name + "'";
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string TCustomAVConverter::CheckOutputOptions(const TOutputOptions& options) const {
  TFFmpeg scratch;
  scratch.ResetSettings();
  TOutputOptions checked = options;
  checked.ExtraOptions = WithoutInputDependent(options.ExtraOptions);
  try {
    ApplyOutputOptions(scratch, checked);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool TCustomAVConverter::HasEncoder(const std::string& name) {
  return lav::avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

LeftoverScan TCustomAVConverter::RemoveStaleOutputs(const std::string& folder) {
  return RemoveStaleTempOutputs(folder);
}

std::string TCustomAVConverter::DefaultLibraryFolder() { return medialib::DefaultLibraryFolder(); }

std::optional<TTaskInfo> TCustomAVConverter::TaskInfo(int index) const {
  TFFmpeg* task = tasks_.Item(index);
  if (!task) return std::nullopt;
  TTaskInfo info;
  info.InputFile = task->InputOptions.FileName;
  info.OutputFile = task->OutputOptions.FileName;
  info.InputKey = task->InputKey;
  info.OutputKey = task->OutputKey;
  try {
    info.DurationUs = task->Probe.GetFormatInfo().Duration;
  } catch (const std::exception&) {
    // A probe that cannot say leaves the length unknown.
  }
  if (info.DurationUs < 0) info.DurationUs = -1;
  return info;
}

}  // namespace velmora
