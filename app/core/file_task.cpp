#include "app/core/file_task.h"

#include <algorithm>
#include <cctype>

#include "medialib/functions.h"

namespace velmora::core {

std::string AacEncoderName() { return lav::avcodec_find_encoder_by_name("libfaac") ? "libfaac" : "aac"; }

FileTaskResult BuildFileTask(TCustomAVConverter& converter, const std::string& fileName,
                             const TaskSettings& settings) {
  FileTaskResult result;
  TInputOptions in;
  InitInputOptions(in);
  in.FileName = fileName;

  std::string duration;
  try {
    if (converter.Probe.Open(fileName)) duration = DurationText(converter.Probe.GetFormatInfo().Duration);
  } catch (const std::exception&) {
    // A probe failure only leaves the duration empty.
  }
  converter.Probe.Close();

  int index = converter.AddInputFile(fileName, &in);
  if (index < 0) {
    result.Message = "Convertion of file \"" + fileName + "\" is not supported.";
    return result;
  }
  const Profile& profile = ProfileAt(settings.Profile);
  TOutputOptions out = BuildOutputOptions(settings, AacEncoderName());
  std::string base = BaseName(fileName);
  // The outputs of the other tasks are reserved even when overwriting: two tasks
  // writing one file would lose the first one's output.
  std::vector<std::string> taken;
  for (int i = 0; i < converter.TaskCount(); ++i)
    if (TFFmpeg* task = converter.Task(i); task && i != index && !task->OutputOptions.FileName.empty())
      taken.push_back(task->OutputOptions.FileName);
  std::string outputBase =
      OutputBaseName(settings.OutputFolder, base, profile.Extension, settings.Overwrite, fileName, taken);
  result.OutputPath = settings.OutputFolder + outputBase + profile.Extension;
  if (!converter.SetOutputFile(index, result.OutputPath, &out)) {
    result.Message = "Cannot convert: " + converter.ErrorMessage();
    converter.RemoveTask(index);
    return result;
  }
  result.TaskIndex = index;
  std::string type = Extension(fileName);
  if (!type.empty()) type.erase(0, 1);
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  result.Row = {base, duration, type, outputBase, "", fileName};
  return result;
}

}  // namespace velmora::core
