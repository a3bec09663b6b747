// The option state and file tables of one engine instance. Options write pending
// values here; opening inputs and creating outputs consume them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/media_files.h"
#include "medialib/lav_ptr.h"

namespace velmora {

constexpr int MaxFiles = 20;
constexpr int MaxStreams = 20;
constexpr int MaxStreamMaps = MaxFiles * MaxStreams;
constexpr int MaxMetaDataMaps = 20;
constexpr int64_t NoPts = std::numeric_limits<int64_t>::min();

struct StreamMap {
  int32_t FileIndex = 0;
  int32_t StreamIndex = 0;
  int32_t SyncFileIndex = 0;
  int32_t SyncStreamIndex = 0;
  bool operator==(const StreamMap&) const = default;
};

struct MetaDataMap {
  int32_t OutFile = 0;
  int32_t InFile = 0;
  bool operator==(const MetaDataMap&) const = default;
};

struct Rational {
  int32_t num = 0;
  int32_t den = 0;
  bool operator==(const Rational&) const = default;
};

using QuantMatrix = std::array<uint16_t, 64>;
using BsfChain = std::vector<medialib::BsfContextPtr>;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Media type slots of MaxFrames and CodecOptions, as the libraries number them.
enum MediaSlot { kVideo = 0, kAudio = 1, kData = 2, kSubtitle = 3, kAttachment = 4 };

struct EngineSettings {
  // File tables and maps. Entries past the counts are empty.
  std::array<InputFile, MaxFiles> InputFiles;
  std::array<int64_t, MaxFiles> InputFileTsOffset{};
  std::array<std::array<double, MaxStreams>, MaxFiles> InputTsScale{};
  int32_t InputFileCount = 0;
  std::array<OutputFile, MaxFiles> OutputFiles;
  int32_t OutputFileCount = 0;
  std::vector<StreamMap> StreamMaps;      // at most MaxStreamMaps
  std::vector<MetaDataMap> MetaDataMaps;  // at most MaxMetaDataMaps

  const AVInputFormat* InputFormat = nullptr;
  const AVOutputFormat* OutputFormat = nullptr;
  int32_t FrameWidth = 0, FrameHeight = 0;
  float FrameAspectRatio = 0.0f;
  int32_t FramePixFmt = -1;
  int32_t AudioSampleFmt = -1;
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  std::array<int32_t, 3> PadColor = {16, 128, 128};  // Y, U, V
  int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  std::array<int32_t, 4> MaxFrames = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  Rational FrameRate;
  float VideoQScale = 0.0f;
  std::optional<QuantMatrix> IntraMatrix, InterMatrix;
  std::string VideoRcOverride;
  int32_t VideoDisable = 0;
  int32_t VideoDiscard = 0;
  std::string VideoCodecName;  // empty: none, let the output format choose
  int32_t VideoCodecTag = 0;
  int32_t SameQuality = 0;
  int32_t DoDeinterlace = 0;
  int32_t TopFieldFirst = -1;
  int32_t MeThreshold = 0;
  int32_t IntraDcPrecision = 8;
  int32_t LoopInput = 0;
  int32_t LoopOutput = -1;
  int32_t QpHist = 0;
  std::string VFilters;
  bool UsingVFilters = false;
  int32_t IntraOnly = 0;
  int32_t AudioSampleRate = 44100;
  float AudioQScale = -99999.0f;
  int32_t AudioDisable = 0;
  int32_t AudioChannels = 2;
  std::string AudioCodecName;
  int32_t AudioCodecTag = 0;
  std::string AudioLanguage;
  int32_t SubtitleDisable = 0;
  std::string SubtitleCodecName;
  std::string SubtitleLanguage;
  float MuxPreload = 0.5f;
  float MuxMaxDelay = 0.7f;
  int64_t RecordingTime = INT64_MAX;
  int64_t StartTime = 0;
  int64_t RecTimestamp = 0;
  // The outputs take their dates from the first input instead: its recording time as
  // their creation time (none when it has none), its file's modification time as theirs.
  bool KeepInputDate = false;
  // A first pass of two: the run only gathers the encoders' statistics, and its
  // outputs are let go instead of getting their names.
  bool DiscardOutputs = false;
  int64_t InputTsOffset = 0;
  std::string Title, Author, Copyright, Comment, Genre, Album;
  int32_t Year = 0, Track = 0;
  int32_t DoHexDump = 0;
  int32_t DoPktDump = 0;
  int32_t DoPsnr = 0;
  int32_t DoPass = 0;
  std::string PassLogFileName;
  int32_t AudioStreamCopy = 0, VideoStreamCopy = 0, SubtitleStreamCopy = 0;
  int32_t VideoSyncMethod = -1;
  int32_t AudioSyncMethod = 0;
  float AudioDriftThreshold = 0.1f;
  bool CopyTs = false;
  int32_t Shortest = 0;
  int32_t VideoGlobalHeader = 0;
  std::string VStatsFileName;
  std::unique_ptr<FILE, FileCloser> VStatsFile;
  int32_t ProgramId = 0;
  int32_t RateEmu = 0;
  int32_t VideoChannel = 0;
  std::string VideoStandard;
  int32_t AudioVolume = 256;
  bool ExitOnError = false;
  bool UsingVHook = false;
  int32_t Verbose = 1;
  // "threads": 0 lets the engine choose from its share of the cores (thread_plan.cpp);
  // N gives the stages, the decoders and the encoders that can use them N; 1: one thread.
  int32_t ThreadCount = 0;
  int32_t InputSync = 0;
  int64_t LimitFileSize = 0;
  int32_t PgmYuvCompatibility = 0;
  float DtsDeltaThreshold = 10.0f;
  int32_t SwsFlags = 4;  // bicubic

  // Generic options: names applied, in order, duplicates kept, and the holders that
  // carry their values until real codec and format contexts are created.
  std::vector<std::string> OptNames;
  bool OptionGiven(std::string_view name) const {
    return std::find(OptNames.begin(), OptNames.end(), name) != OptNames.end();
  }
  std::array<medialib::CodecContextPtr, 5> CodecOptions;
  medialib::FormatContextPtr FormatOptions;
  medialib::ScalerContextPtr ScalerOptions;
  // Options private to one codec or muxer ("movflags", "scan_offset") exist on no
  // holder; their texts are handed to the codec or muxer when it is opened.
  std::vector<std::pair<std::string, std::string>> PrivateCodecOptions;
  std::vector<std::pair<std::string, std::string>> PrivateFormatOptions;

  BsfChain PendingVideoBsf, PendingAudioBsf, PendingSubtitleBsf;
  std::array<std::array<BsfChain, MaxStreams>, MaxFiles> BitstreamFilters;
  int32_t BitBufferSize = 262144;
  // Run statistics, read by the progress report.
  int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
  int32_t FramesDup = 0, FramesDrop = 0;
  int32_t TotalOutputDuration = -1;  // milliseconds
};

}  // namespace velmora
