// Container-level facts of a media file (duration, bit rate, metadata, stream counts)
// without decoding it.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;

namespace velmora {

struct TFormatInfo {
  int64_t StartTime = -1;  // microseconds
  int64_t Duration = -1;   // microseconds
  int32_t BitRate = -1;    // bits per second
  int64_t Timestamp = -1;  // creation time, seconds since the epoch
  std::string Title, Author, Copyright, Comment, Album;
  int32_t Year = -1;
  int32_t Track = -1;
  std::string Genre;
};

class TAVProbe {
 public:
  TAVProbe();
  ~TAVProbe();
  TAVProbe(const TAVProbe&) = delete;
  TAVProbe& operator=(const TAVProbe&) = delete;

  // False with LastError on failure; the probe is empty afterwards.
  bool Open(const std::string& fileName, const std::string& forcedFormat = "");
  void Close();
  // Borrows an input the engine opened; Close never closes it.
  void Attach(AVFormatContext* context);
  void CountStreams();
  TFormatInfo GetFormatInfo() const;
  // Throws std::runtime_error naming the first library that is not loaded.
  static bool CheckLibraries();
  static std::string OpenErrorText(const std::string& fileName, int code);

  AVFormatContext* FormatContext = nullptr;
  bool OwnsContext = false;
  std::string LastError;
  std::string FormatName;
  int32_t StreamCount = -1, ProgramCount = -1;
  int32_t AudioStreamCount = -1, VideoStreamCount = -1, SubtitleStreamCount = -1;
  int32_t FirstAudioStream = -1, FirstVideoStream = -1, FirstSubtitleStream = -1;
};

}  // namespace velmora
