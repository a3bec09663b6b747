// Shared fixture of the media setup tests: a reset engine, quiet library logs, a
// private temporary folder, and helpers to open inputs and outputs and look at the
// output streams they made.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/custom_ffmpeg.h"
#include "medialib/functions.h"
#include "support/media_environment.h"
#include "support/raised.h"
#include "support/read_all.h"
#include "support/scratch_dir.h"

namespace velmora::test {

// A metadata value, or "<unset>" when the key is missing.
inline std::string Meta(AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(dict, key, nullptr, 0);
  return entry ? entry->value : "<unset>";
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class MediaSetup : public ::testing::Test {
 protected:
  MediaSetup() {
    e.ResetSettings();
    lav::av_log_set_level(AV_LOG_QUIET);  // format dumps are not what is tested
  }
  ~MediaSetup() override {
    e.ReleaseAll();
    lav::av_log_set_level(savedLevel);
  }

  void Set(const char* name, const char* value = nullptr) { e.SetOption(name, value); }
  std::string Raised(const std::function<void()>& f) { return RaisedBy(f); }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void OpenInput(const std::string& fixture) {
    ASSERT_TRUE(e.OpenInputFile(Fixture(fixture))) << e.LastError;
  }
  void OpenOutput(const std::string& name) {
    ASSERT_TRUE(e.OpenOutputFile(Path(name))) << e.LastError;
  }
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  OutputFile& Out(int i = 0) { return e.Settings.OutputFiles[i]; }
  // Media types of an output's streams, in order: "v", "a", "s".
  std::string Kinds(int i = 0) {
    std::string kinds;
    for (const auto& st : Out(i).Streams)
      kinds += st.Encoder->codec_type == AVMEDIA_TYPE_VIDEO   ? "v"
               : st.Encoder->codec_type == AVMEDIA_TYPE_AUDIO ? "a"
               : st.Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE ? "s"
                                                                  : "?";
    return kinds;
  }
  const OutputStreamSetup* Stream(AVMediaType type, int file = 0) {
    for (const auto& st : Out(file).Streams)
      if (st.Encoder->codec_type == type) return &st;
    ADD_FAILURE() << "no stream of type " << type;
    return nullptr;
  }

  int savedLevel = lav::av_log_get_level();
  ScratchDir scratch{"media"};
  const std::string dir = scratch.path().string();
  TCustomFFmpeg e;
};

}  // namespace velmora::test
