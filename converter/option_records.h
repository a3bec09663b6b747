// The two records that describe a conversion task, and how each field reaches an
// engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/fit_mode.h"

namespace velmora {

class TCustomFFmpeg;

struct TInputOptions {
  std::string FileName;
  std::string ForceFormat;
  int32_t StartOffset = -1;  // milliseconds
  int32_t ProgramNo = -1;
  std::string ExtraOptions;  // name=value lines
};

// Phones and H.263 play at most 30 pictures a second: "Auto" divides a faster input's
// rate down to this unless a record asks for another cap.
constexpr int32_t kDefaultMaxAutoFrameRate = 30;

// An output as far as this task's input has settled it: the picture after the fit and
// "Auto", the sound after the input's channels and rate.
struct TResolvedOutput {
  int32_t Width = 0, Height = 0;  // the encoded picture, bars included
  double FrameRate = 0;           // pictures a second; 0 when not known
  int32_t VideoBitrate = -1;      // the asked average, bit/s; -1 when none is asked
  int32_t Channels = 0, SampleRate = 0;
};

struct TOutputOptions {
  std::string FileName;
  std::string FileExt;
  std::string ForceFormat;
  int32_t PacketSize = -1;
  int32_t MuxRate = -1;
  float MuxDelay = -1.0f;        // seconds
  float MuxPreloadTime = -1.0f;  // seconds
  std::string AudioCodec;
  bool AudioOff = false;
  int32_t Volume = -1;
  int32_t Channels = -1;
  int32_t SampleRate = -1;
  int32_t AudioBitrate = -1;  // bit/s
  int32_t AudioBitrateTolerance = -1;
  std::string AudioLang;
  int32_t AudioSync = 0;
  std::string AudioTag;
  std::string VideoCodec;
  bool VideoOff = false;
  std::string FrameRateText;        // empty: the input's, see MaxAutoFrameRate
  int32_t MaxAutoFrameRate = kDefaultMaxAutoFrameRate;  // a faster input's is divided down to this
  std::string FrameSizeText;
  std::string AspectText;
  int32_t CropTopBand = -1, CropBottomBand = -1, CropLeftBand = -1, CropRightBand = -1;
  int32_t PadTopBand = -1, PadBottomBand = -1, PadLeftBand = -1, PadRightBand = -1;
  uint32_t PadColour = 0;  // 0x00BBGGRR
  // Applied after the input is open: the bands it sets count only where none are given.
  FitMode Fit = FitMode::Stretch;
  int32_t GopSize = -1;
  int32_t VideoBitrate = -1;  // bit/s
  int32_t VideoMaxRate = -1;
  int32_t VideoMinRate = -1;
  int32_t VideoBitrateTolerance = -1;
  int32_t VideoBufSize = -1;
  int32_t VideoSync = -1;
  std::string VideoTag;
  std::string VideoFilterText;
  bool SubtitleOff = false;
  std::string SubtitleLang;
  bool CopyTimestamps = false;
  int32_t DurationMs = -1;
  double RecordTime = -1.0;  // local date-time: days since 1899-12-30
  // Instead of RecordTime: the input's recording time as the creation time (none when
  // it has none), and the input file's modification time for the output file.
  bool KeepInputDate = false;
  int32_t YearNo = -1;
  int32_t TrackNo = -1;
  std::string TitleText, AuthorText, CopyrightText, CommentText, AlbumText;  // at most 511 bytes
  std::string GenreText;                                                     // at most 31 bytes
  int32_t TargetType = 0;  // 1 vcd, 2 svcd, 3 dvd
  int32_t TargetNorm = 0;  // 0 auto, 1 pal, 2 ntsc
  int32_t TargetFallbackNorm = 1;  // 1 pal, else ntsc
  bool CustomHookOn = false;
  bool BeforeHookOn = false;
  std::string HookRangesText;  // "start-end,..." in milliseconds
  std::string ExtraOptions;    // name=value lines
  // The finished file's largest size in bytes; 0: no limit. A file that would be
  // larger is converted in two passes at a planned video rate (the audio rate for
  // sound-only outputs), checked and, while still too large, converted again lower.
  int64_t MaxFileSize = 0;
  // Frame sizes ("WxH", same fit) to try in order when the limit leaves the asked
  // size too few bits for a watchable picture; sizes not smaller than the picture are
  // passed over.
  std::vector<std::string> SmallerSizes;
  // Options that depend on what the input settles (a level for the picture's size and
  // rate, say): name=value lines, applied last, where ExtraOptions leaves the name open.
  // Unset: none.
  std::function<std::string(const TResolvedOutput&)> ResolvedOptions;
};

void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);
// Raise FFMpegException with the option layer's message on a refused field.
void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options);
void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& options);
void ApplyExtraOptions(TCustomFFmpeg& engine, const std::string& text);
// What the engine's input and settings have settled of the output so far (the record's
// ResolvedOptions get this after the fields are applied).
TResolvedOutput ResolvedOutputOf(const TCustomFFmpeg& engine);
// The lines of an extra-options text for the input record (options that act while an
// input is opened) and for the output record (the others); lines of options that act
// on both go to both. Lines keep their text and order. Needs the media libraries.
void SplitExtraOptions(const std::string& text, std::string& inputLines, std::string& outputLines);
// Ranges in microseconds, unsorted, invalid items dropped.
std::vector<std::pair<int64_t, int64_t>> HookRangesFromText(const std::string& text);
// Local date-time (days since 1899-12-30) to seconds since the epoch, with the zone's
// standard bias and no daylight saving.
int64_t LocalToUnixTime(double localDateTime);

}  // namespace velmora
