// Options the engine does not know by name go to the media libraries' own option
// tables, held on per-type "holder" contexts until real contexts exist.
#include <string>

#include "engine/custom_ffmpeg.h"
#include "engine/value_parsing.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

// Type flag per holder (video, audio, data, subtitle, attachment): the holder takes an
// option whose descriptor carries all of these bits; 0 matches every option.
constexpr int kHolderTypeFlags[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                     AV_OPT_FLAG_SUBTITLE_PARAM, 0};

bool FoundOnClass(const AVClass* cls, const char* name) {
  const AVClass* c = cls;
  return lav::av_opt_find(&c, name, nullptr, 0,
                          AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Whether some codec of the libraries has a private option of this name, as libx264
// has "profile", whose values ("high") the common option of that name does not know.
bool PrivateCodecOption(const char* name) {
  const AVClass* common = lav::avcodec_get_class();
  void* iterator = nullptr;
  while (const AVClass* child = lav::av_opt_child_class_iterate(common, &iterator)) {
    const AVClass* c = child;
    if (lav::av_opt_find(&c, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) return true;
  }
  return false;
}

}  // namespace

bool TCustomFFmpeg::SetGenericOption(const char* rawName, const char* rawValue) {
  if (!rawName || !rawValue) return false;
  const std::string name = TrimControl(rawName);
  const std::string value = TrimControl(rawValue);
  if (name.empty() || value.empty()) return false;
  EngineSettings& s = Settings;
  if (!s.CodecOptions[0]) return false;  // no holders: the libraries were not loaded at reset

  int result = -1;
  bool attempted = false;
  for (int i = 0; i < 5; ++i) {
    int flag = kHolderTypeFlags[i];
    if (lav::av_opt_find(s.CodecOptions[0].get(), name.c_str(), nullptr, flag, 0)) {
      result = lav::av_opt_set(s.CodecOptions[i].get(), name.c_str(), value.c_str(), 0);
      attempted = true;
    }
  }
  std::string applied = name;
  if (result < 0) {
    result = lav::av_opt_set(s.FormatOptions.get(), name.c_str(), value.c_str(), 0);
    if (result != AVERROR_OPTION_NOT_FOUND) attempted = true;
    if (result < 0) {
      int scaler = lav::av_opt_set(s.ScalerOptions.get(), name.c_str(), value.c_str(), 0);
      if (scaler != AVERROR_OPTION_NOT_FOUND) attempted = true, result = scaler;
    }
  }
  if (result < 0 && name.size() > 1) {
    int slot = name[0] == 'a' ? kAudio : name[0] == 'v' ? kVideo : name[0] == 's' ? kSubtitle : -1;
    if (slot >= 0) {
      int r = lav::av_opt_set(s.CodecOptions[slot].get(), name.c_str() + 1, value.c_str(), 0);
      if (r != AVERROR_OPTION_NOT_FOUND) {
        attempted = true;
        result = r;
        applied = name.substr(1);
      }
    }
  }
  if (result < 0 && !attempted) {
    // Private options of one codec or muxer; their values are checked when it opens.
    if (FoundOnClass(lav::avcodec_get_class(), name.c_str())) {
      s.PrivateCodecOptions.emplace_back(name, value);
      return true;
    }
    if (FoundOnClass(lav::avformat_get_class(), name.c_str())) {
      s.PrivateFormatOptions.emplace_back(name, value);
      return true;
    }
    return false;
  }
  if (result < 0 && PrivateCodecOption(name.c_str())) {
    // Meant for the codec that has the name as its own: it checks the value when it opens.
    s.PrivateCodecOptions.emplace_back(name, value);
    return true;
  }
  if (result < 0) {
    // The libraries know the option but refuse the value: silently dropping it would
    // convert with settings the user did not ask for.
    throw FFMpegException("Invalid value \"" + value + "\" for option \"" + name + "\"");
  }

  s.OptNames.push_back(applied);
  int64_t codecDebug = 0, formatDebug = 0;
  lav::av_opt_get_int(s.CodecOptions[0].get(), "debug", 0, &codecDebug);
  lav::av_opt_get_int(s.FormatOptions.get(), "fdebug", 0, &formatDebug);
  if (codecDebug != 0 || formatDebug != 0) {
    lav::av_log_set_level(medialib::LibraryLevelFromOurs(2));
    medialib::CurrentLogLevel = 2;
    s.Verbose = 2;
  }
  return true;
}

bool TCustomFFmpeg::SetGenericOptionInt(const char* name, int64_t value) {
  return SetGenericOption(name, std::to_string(value).c_str());
}

void TCustomFFmpeg::ApplyOptNames(void* target, void* source, int flags) const {
  for (const std::string& name : Settings.OptNames) {
    char* text = nullptr;
    if (lav::av_opt_get(source, name.c_str(), 0, reinterpret_cast<uint8_t**>(&text)) < 0 || !text)
      continue;
    const AVOption* option = lav::av_opt_find(source, name.c_str(), nullptr, 0, 0);
    if (option && (option->flags & flags) == flags) lav::av_opt_set(target, name.c_str(), text, 0);
    lav::av_free(text);
  }
}

}  // namespace velmora
