// Turning one input file into one conversion task of the converter, and the row a
// file list shows for it. Messages are handed back for the front end to show.
#pragma once

#include <string>
#include <vector>

#include "app/core/output_naming.h"
#include "app/core/profiles.h"
#include "converter/av_converter.h"

namespace velmora::core {

struct FileRow {
  std::string Caption;     // input name without folder and extension
  std::string Duration;    // "H:MM:SS", empty when unknown
  std::string Type;        // extension in upper case, without the dot
  std::string OutputBase;  // output name without folder and extension
  std::string Status;
  std::string Path;        // full input path
};

struct FileTaskResult {
  int TaskIndex = -1;  // -1: no task (see Message)
  std::string Message; // what to show the user when the file was refused
  std::string OutputPath;
  int64_t DurationUs = -1;  // the input's length, read once here; -1 when unknown
  FileRow Row;
};

// The encoder that stands for "libfaac": that one when the libraries have it, else
// their own AAC LC encoder.
std::string AacEncoderName();

// Why the profile cannot convert with the loaded media libraries (they lack its video
// encoder, as a build without libx264 lacks H.264); empty when it can. hasEncoder
// answers for the libraries.
std::string MissingEncoderProblem(const Profile& profile,
                                  bool (*hasEncoder)(const std::string&) = &TCustomAVConverter::HasEncoder);

// The records of a task as the settings make them. Extra options that act while an
// input is opened go to the input record, the others to the output record; a field
// of the profile that an extra option names (a target names every one it sets) is
// left to that option. Need the media libraries.
TInputOptions TaskInputOptions(const TaskSettings& settings, const std::string& fileName);
TOutputOptions TaskOutputOptions(const TaskSettings& settings);

// The output a file gets when its name is free: the folder, the input's base name
// and the profile's extension. A re-run that skips existing outputs looks there.
std::string UnnumberedOutputPath(const TaskSettings& settings, const std::string& fileName);

// Probes the file for its duration, adds it to the converter and sets its output.
// A refused file, or a profile the libraries cannot encode, leaves no task behind. The output never takes the name of a file of
// the list nor of one in reservedKeys (PathKeys of files the caller is about to add).
FileTaskResult BuildFileTask(TCustomAVConverter& converter, const std::string& fileName,
                             const TaskSettings& settings, const std::vector<std::string>& reservedKeys = {});

}  // namespace velmora::core
