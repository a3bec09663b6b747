// Reads a media file back the way a player would see it: container, streams, packet
// timing, and (on request) decoded pictures and audio samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "medialib/ffmpeg_headers.h"

namespace velmora::test {

struct StreamInfo {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  std::string codec;  // the library's codec name ("mpeg4", "aac", "amr_nb", ...)
  int profile = -99, level = -99;  // as the stream declares them (FF_PROFILE_*, level_idc)
  std::string pixelFormat;         // video: the library's name ("yuv420p")
  int bitsPerSample = 0;           // video: bits of each sample as coded (8, 10)
  int width = 0, height = 0;
  double frameRate = 0;  // average frame rate the container declares
  int sampleRate = 0, channels = 0;
  std::string language;
  double sampleAspect = 0;     // 0 when the stream declares none
  bool displayMatrix = false;  // a display turn (or mirroring) in the stream's side data
  int packets = 0;
  int64_t bytes = 0;  // payload of all packets
  int keyPackets = 0;
  std::vector<double> keyTimes;  // seconds, in file order
  bool firstPacketKey = false;
  // From the packets: smallest pts and largest pts + duration, seconds.
  double start = NAN, end = NAN;
  double Duration() const { return end - start; }
};

struct MediaInfo {
  std::string error;        // empty when the file opened and was read to its end
  std::string container;    // demuxer name
  std::map<std::string, std::string> metadata;
  std::vector<StreamInfo> streams;

  const StreamInfo* First(AVMediaType type) const;
  int CountOf(AVMediaType type) const;
};

MediaInfo ReadMediaInfo(const std::string& path);

// The types of the boxes at the top of an MP4 or QuickTime file, in file order
// ("ftyp", "moov", "mdat", ...); empty when the file cannot be read.
std::vector<std::string> TopLevelBoxes(const std::string& path);

// A decoded picture, 8-bit planar YUV (4:2:0 from the encoders used here).
struct Picture {
  int width = 0, height = 0;
  double time = NAN;  // seconds
  std::vector<uint8_t> y, u, v;  // tightly packed planes; u and v are width/2 x height/2
  // Mean of a plane over [x0, x1) x [y0, y1) in that plane's own coordinates.
  double Mean(char plane, int x0, int y0, int x1, int y1) const;
};

// Decodes up to maxFrames pictures of the first video stream.
std::vector<Picture> DecodePictures(const std::string& path, int maxFrames);

// The first audio stream decoded to floats in [-1, 1], channel 0 only.
struct DecodedAudio {
  int sampleRate = 0;
  double start = NAN;  // time of the first decoded sample, seconds
  std::vector<float> samples;
  // Largest absolute sample in [from, to) seconds of the stream's own time line.
  float Peak(double from, double to) const;
};
DecodedAudio DecodeAudio(const std::string& path);

}  // namespace velmora::test
