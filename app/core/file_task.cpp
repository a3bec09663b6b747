#include "app/core/file_task.h"

#include <algorithm>
#include <cctype>

#include "medialib/functions.h"

namespace velmora::core {

std::string AacEncoderName() { return lav::avcodec_find_encoder_by_name("libfaac") ? "libfaac" : "aac"; }

std::string PlainFilePath(const std::string& path) {
  size_t colon = path.find(':');
  if (path.empty() || path[0] == '/' || colon == std::string::npos || path.find('/') < colon) return path;
  return "./" + path;
}

FileTaskResult BuildFileTask(TCustomAVConverter& converter, const std::string& givenName,
                             const TaskSettings& settings, const std::vector<std::string>& reservedKeys) {
  const std::string fileName = PlainFilePath(givenName);
  const std::string inputKey = PathKey(fileName);
  FileTaskResult result;
  TInputOptions in;
  InitInputOptions(in);
  in.FileName = fileName;

  for (int i = 0; i < converter.TaskCount(); ++i)
    if (TFFmpeg* task = converter.Task(i); task && task->OutputKey == inputKey) {
      result.Message = "Conversion of file \"" + givenName + "\" is not supported: it is the output of \"" +
                       task->InputOptions.FileName + "\" in this list.";
      return result;
    }

  int index = converter.AddInputFile(fileName, &in);
  if (index < 0) {
    // The engine's reason starts with the file name, which the message already gives.
    std::string reason = converter.ErrorMessage();
    if (reason.rfind(fileName + ": ", 0) == 0) reason.erase(0, fileName.size() + 2);
    result.Message = "Conversion of file \"" + givenName + "\" is not supported" +
                     (reason.empty() ? "." : ": " + reason + ".");
    return result;
  }
  // The task's own probe: the file is opened once, and only once it is known to be a
  // file the libraries can read without waiting.
  std::string duration;
  try {
    if (TFFmpeg* task = converter.Task(index)) duration = DurationText(task->Probe.GetFormatInfo().Duration);
  } catch (const std::exception&) {
    // A probe failure only leaves the duration empty.
  }
  const Profile& profile = ProfileAt(settings.Profile);
  TOutputOptions out = BuildOutputOptions(settings, AacEncoderName());
  std::string base = BaseName(fileName);
  // The outputs of the other tasks are reserved even when overwriting: two tasks
  // writing one file would lose the first one's output.
  // Nor is another file of the list: it would be replaced before it is read.
  std::vector<std::string> taken = reservedKeys;
  for (int i = 0; i < converter.TaskCount(); ++i) {
    TFFmpeg* task = converter.Task(i);
    if (!task || i == index) continue;
    if (!task->OutputKey.empty()) taken.push_back(task->OutputKey);
    taken.push_back(task->InputKey);
  }
  std::string outputBase =
      OutputBaseName(settings.OutputFolder, base, profile.Extension, settings.Overwrite, fileName, taken);
  result.OutputPath = PlainFilePath(settings.OutputFolder + outputBase + profile.Extension);
  if (!converter.SetOutputFile(index, result.OutputPath, &out)) {
    result.Message = "Cannot convert: " + converter.ErrorMessage();
    converter.RemoveTask(index);
    return result;
  }
  result.TaskIndex = index;
  if (TFFmpeg* task = converter.Task(index)) {
    task->InputKey = inputKey;
    task->OutputKey = PathKey(result.OutputPath);
  }
  std::string type = Extension(fileName);
  if (!type.empty()) type.erase(0, 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  result.Row = {base, duration, type, outputBase, "", givenName};
  return result;
}

}  // namespace velmora::core
