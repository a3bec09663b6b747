#include "app/core/file_task.h"

#include <algorithm>
#include <cctype>

namespace velmora::core {
namespace {

// The message for a file that is the output of a task of the list; empty when none.
std::string OutputOfAnotherTask(const TCustomAVConverter& converter, const std::string& inputKey,
                                const std::string& givenName) {
  for (int i = 0; i < converter.TaskCount(); ++i)
    if (auto task = converter.TaskInfo(i); task && task->OutputKey == inputKey)
      return "Conversion of file \"" + givenName + "\" is not supported: it is the output of \"" + task->InputFile +
             "\" in this list.";
  return "";
}

// Keys no new output may take: the outputs of the other tasks (even when overwriting:
// two tasks writing one file would lose the first one's output) and every other input
// of the list (it would be replaced before it is read).
std::vector<std::string> TakenKeys(const TCustomAVConverter& converter, int except,
                                   const std::vector<std::string>& reservedKeys) {
  std::vector<std::string> taken = reservedKeys;
  for (int i = 0; i < converter.TaskCount(); ++i) {
    auto task = converter.TaskInfo(i);
    if (!task || i == except) continue;
    if (!task->OutputKey.empty()) taken.push_back(task->OutputKey);
    taken.push_back(task->InputKey);
  }
  return taken;
}

std::string TypeText(const std::string& fileName) {
  std::string type = Extension(fileName);
  if (!type.empty()) type.erase(0, 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  return type;
}

// The option names of extra-option lines, without the blanks around them.
std::vector<std::string> OptionNames(const std::string& lines) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find_first_of("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    std::string name = lines.substr(start, end - start);
    name = name.substr(0, name.find('='));
    const size_t first = name.find_first_not_of(" \t"), last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return names;
}

// The profile's values are defaults: what the user named with an extra option is theirs.
void LeaveFieldsToExtraOptions(TOutputOptions& out, const Profile& profile) {
  const std::vector<std::string> names = OptionNames(out.ExtraOptions);
  auto given = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  // A target sets the codecs, the picture and the rates of a disc or tape format.
  const bool target = given("target");
  if (target || given("vcodec")) out.VideoCodec.clear();
  if (target || given("acodec")) out.AudioCodec.clear();
  if (target || given("s")) out.FrameSizeText.clear();
  if (target || given("r")) out.FrameRateText.clear();
  if (target || given("b") || given("vb")) out.VideoBitrate = -1;
  if (target || given("ab")) out.AudioBitrate = -1;
  if (target || given("ac")) out.Channels = -1;
  if (target || given("ar")) out.SampleRate = -1;
  if (given("timestamp")) out.RecordTime = -1.0;
  // A shape given by the user is the one the output is flagged with: bars or a crop
  // for square pixels would show the picture distorted under it.
  if (given("aspect")) out.Fit = FitMode::Stretch;
  // The file keeps the type its name says; the target's own container gives way.
  if (target && !given("f")) out.ForceFormat = std::string(profile.Extension).substr(1);
}

}  // namespace

TInputOptions TaskInputOptions(const TaskSettings& settings, const std::string& fileName) {
  TInputOptions in;
  InitInputOptions(in);
  in.FileName = fileName;
  std::string outputLines;
  SplitExtraOptions(settings.ExtraOptions, in.ExtraOptions, outputLines);
  return in;
}

TOutputOptions TaskOutputOptions(const TaskSettings& settings) {
  TOutputOptions out = BuildOutputOptions(settings, AacEncoderName());
  std::string inputLines;
  SplitExtraOptions(settings.ExtraOptions, inputLines, out.ExtraOptions);
  LeaveFieldsToExtraOptions(out, ProfileAt(settings.Profile));
  return out;
}

std::string AacEncoderName() { return TCustomAVConverter::HasEncoder("libfaac") ? "libfaac" : "aac"; }

std::string MissingEncoderProblem(const Profile& profile, bool (*hasEncoder)(const std::string&)) {
  if (!*profile.VideoCodec || hasEncoder(profile.VideoCodec)) return "";
  return std::string("Profile \"") + profile.ShortName + "\" needs the video encoder \"" + profile.VideoCodec +
         "\", which the media libraries here do not have.";
}

std::string UnnumberedOutputPath(const TaskSettings& settings, const std::string& fileName) {
  return PlainFilePath(settings.OutputFolder + BaseName(PlainFilePath(fileName)) + ProfileAt(settings.Profile).Extension);
}

FileTaskResult BuildFileTask(TCustomAVConverter& converter, const std::string& givenName,
                             const TaskSettings& settings, const std::vector<std::string>& reservedKeys) {
  const std::string fileName = PlainFilePath(givenName);
  FileTaskResult result;
  // Said before anything is read, not after a run has decoded half the file.
  if (result.Message = MissingEncoderProblem(ProfileAt(settings.Profile)); !result.Message.empty()) return result;
  if (result.Message = OutputOfAnotherTask(converter, PathKey(fileName), givenName); !result.Message.empty())
    return result;

  TInputOptions in = TaskInputOptions(settings, fileName);
  int index = converter.AddInputFile(fileName, &in);
  if (index < 0) {
    // The engine's reason starts with the file name, which the message already gives.
    std::string reason = converter.ErrorMessage();
    if (reason.rfind(fileName + ": ", 0) == 0) reason.erase(0, fileName.size() + 2);
    result.Message = "Conversion of file \"" + givenName + "\" is not supported" +
                     (reason.empty() ? "." : ": " + reason + ".");
    return result;
  }
  const TTaskInfo task = *converter.TaskInfo(index);
  const Profile& profile = ProfileAt(settings.Profile);
  const std::string base = BaseName(fileName);
  const std::string outputBase = OutputBaseName(settings.OutputFolder, base, profile.Extension, settings.Overwrite,
                                                task.InputKey, TakenKeys(converter, index, reservedKeys));
  result.OutputPath = PlainFilePath(settings.OutputFolder + outputBase + profile.Extension);
  TOutputOptions out = TaskOutputOptions(settings);
  if (!converter.SetOutputFile(index, result.OutputPath, &out)) {
    // Options judged against this input (crop bands, say) fail here: name the file.
    result.Message = "Cannot convert: \"" + givenName + "\": " + converter.ErrorMessage();
    converter.RemoveTask(index);
    return result;
  }
  result.TaskIndex = index;
  result.DurationUs = task.DurationUs;
  result.Row = {base, DurationText(task.DurationUs), TypeText(fileName), outputBase, "", givenName};
  return result;
}

}  // namespace velmora::core
