// Creating an output: check the picture options, choose the container, create its
// streams from the pending settings, and open the file it writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/custom_ffmpeg.h"
#include "engine/file_identity.h"
#include "engine/format_text.h"
#include "engine/output_paths.h"
#include "engine/recording_date.h"
#include "engine/value_parsing.h"
#include "medialib/binding_unit.h"
#include "medialib/functions.h"

namespace velmora {
namespace {

bool NeedsFrameNumber(const AVOutputFormat* format) {
  return (format->flags & AVFMT_NEEDNUMBER) || std::strcmp(format->name, "image2") == 0;
}

// A muxer that reopens its output by name for a second pass (MP4 moving its index to
// the front, "faststart") asks for the final name, which only a completed run creates:
// that pass reads and rewrites the temporary file being written instead.
int OpenOutputAgain(AVFormatContext* oc, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  const auto* file = static_cast<const OutputFile*>(oc->opaque);
  if (url && oc->url && std::strcmp(url, oc->url) == 0)
    return lav::avio_open(pb, ("file:" + file->TempName).c_str(), flags);
  return file->LibraryIoOpen(oc, pb, url, flags, options);
}

// Why the output's streams could not be written into its container; empty when they
// can. Copied streams are judged when the run knows their source.
std::string UnheldCodec(const OutputFile& file, int fileIndex) {
  const AVOutputFormat* format = file.Context->oformat;
  for (const OutputStreamSetup& st : file.Streams) {
    const AVCodecContext* c = st.Encoder.get();
    if (st.StreamCopy || c->codec_id == AV_CODEC_ID_NONE) continue;
    if (lav::avformat_query_codec(format, c->codec_id, FF_COMPLIANCE_NORMAL) == 0)
      return FormatText("The %s format cannot hold %s (output stream #%d.%d)", format->name,
                        lav::avcodec_get_name(c->codec_id), fileIndex, st.Stream->index);
  }
  return "";
}

// Why the output would get nothing: a frame limit of 0, or a start time at or past
// the end of every input. Empty when something is left to convert.
std::string NothingLeft(const EngineSettings& s, const OutputFile& file) {
  for (const OutputStreamSetup& st : file.Streams) {
    const AVMediaType type = st.Encoder->codec_type;
    const int slot = type == AVMEDIA_TYPE_VIDEO ? kVideo : type == AVMEDIA_TYPE_AUDIO ? kAudio : -1;
    if (slot >= 0 && s.MaxFrames[slot] <= 0)
      return FormatText("Nothing is left to convert: %s=%d allows no %s", slot == kVideo ? "vframes" : "aframes",
                        s.MaxFrames[slot], slot == kVideo ? "picture" : "sound");
  }
  if (s.StartTime <= 0 || s.InputFileCount == 0) return "";
  int64_t end = 0;
  for (int i = 0; i < s.InputFileCount; ++i) {
    const int64_t duration = s.InputFiles[i].Context->duration;
    if (duration == NoPts || duration <= 0) return "";  // an unknown end may be anywhere
    end = std::max(end, duration + s.InputFileTsOffset[i] + std::max<int64_t>(s.InputFiles[i].Context->start_time, 0));
  }
  if (s.StartTime < end) return "";
  return FormatText("The start time (ss) of %.3f s is at or beyond the input's end at %.3f s",
                    static_cast<double>(s.StartTime) / 1e6, static_cast<double>(end) / 1e6);
}

}  // namespace

bool TCustomFFmpeg::HasResizingFilter(const std::string& description) {
  std::string text = description;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string name = item.substr(0, item.find('='));
    if (!name.empty() && std::string(",crop,rotate,scale,transpose,").find("," + name + ",") != std::string::npos)
      return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

void TCustomFFmpeg::ApplyMetadata(AVFormatContext* oc) {
  const EngineSettings& s = Settings;
  auto set = [&](const char* key, const std::string& value) {
    if (!value.empty()) lav::av_dict_set(&oc->metadata, key, value.c_str(), 0);
  };
  int64_t created = s.RecTimestamp;
  if (s.KeepInputDate)
    created = s.InputFileCount > 0 ? RecordingDateOf(s.InputFiles[0].Context).value_or(0) : 0;
  if (created > 0) {
    time_t t = static_cast<time_t>(created);
    struct tm utc {};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    set("creation_time", text);
  }
  set("title", CutUtf8(s.Title, 511));
  // 3GP writes "author", MP4 and AVI write "artist".
  set("author", CutUtf8(s.Author, 511));
  set("artist", CutUtf8(s.Author, 511));
  set("copyright", CutUtf8(s.Copyright, 511));
  set("comment", CutUtf8(s.Comment, 511));
  set("album", CutUtf8(s.Album, 511));
  if (s.Year > 0) set("date", std::to_string(s.Year));
  if (s.Track > 0) set("track", std::to_string(s.Track));
  set("genre", CutUtf8(s.Genre, 31));
}

bool TCustomFFmpeg::OpenOutputIo(OutputFile& file, const std::string& fileName) {
  AVFormatContext* oc = file.Context;
  const std::string path = LocalPath(fileName);
  if (path.empty() || NeedsFrameNumber(oc->oformat)) {
    int rc = lav::avio_open(&oc->pb, fileName.c_str(), AVIO_FLAG_WRITE);
    file.WrittenDirectly = rc >= 0;
    if (rc < 0) LastError = ErrorText("Could not open '" + fileName + "'", rc);
    return file.WrittenDirectly;
  }
  // Checked now, so that the file is refused when it is added; nothing is created on
  // disk until the run starts (a queued output holds no file and leaves nothing
  // behind when the program is killed).
  auto refuse = [&](const std::string& reason) {
    LastError = "Could not open '" + fileName + "': " + reason;
    return false;
  };
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return refuse(std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return refuse("not a regular file");  // a device is never replaced
    file.ReplaceExisting = true;
  } else if (errno != ENOENT) {
    return refuse(std::strerror(errno));
  }
  const std::string folder = FolderOf(path);
  if (stat(folder.c_str(), &info) != 0) {
    // A folder still to be made (front ends create it when the run starts) is no
    // reason to refuse; one that cannot be looked into is.
    if (errno != ENOENT) return refuse(std::strerror(errno));
    file.FinalPath = path;
    return true;
  }
  if (!S_ISDIR(info.st_mode)) return refuse(std::strerror(ENOTDIR));
  if (access(folder.c_str(), W_OK | X_OK) != 0) return refuse(std::strerror(errno));
  file.FinalPath = path;
  return true;
}

void TCustomFFmpeg::CreateOutputIo(int index) {
  OutputFile& file = Settings.OutputFiles[index];
  AVFormatContext* oc = file.Context;
  if (file.FinalPath.empty() || oc->pb) return;
  std::string error;
  int lockFd = -1;
  file.TempName = CreateTempOutput(file.FinalPath, error, &lockFd);
  file.TempLock.Reset(lockFd);
  if (file.TempName.empty())
    throw FFMpegException("Could not create a file in '" + FolderOf(file.FinalPath) + "': " + error);
  int rc = lav::avio_open(&oc->pb, ("file:" + file.TempName).c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) throw FFMpegException(ErrorText("Could not open '" + file.TempName + "'", rc));
  file.LibraryIoOpen = oc->io_open;
  oc->opaque = &file;
  oc->io_open = OpenOutputAgain;
}

void TCustomFFmpeg::ReleaseOutputFile(OutputFile& file) {
  AVFormatContext* oc = file.Context;
  if (!oc) return;
  if (!(oc->oformat->flags & AVFMT_NOFILE)) lav::avio_closep(&oc->pb);
  // Still here: the run did not complete (or was stopped), so what was written is
  // not a result.
  if (!file.TempName.empty()) unlink(file.TempName.c_str());
  file.TempLock.Reset();
  file.Streams.clear();
  lav::avformat_free_context(oc);
  file = OutputFile{};
}

bool TCustomFFmpeg::CommitOutputFile(int index) {
  OutputFile& file = Settings.OutputFiles[index];
  AVFormatContext* oc = file.Context;
  if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) {
    int written = oc->pb->error;
    int closed = lav::avio_closep(&oc->pb);
    if (written < 0 || closed < 0) {
      LastError = WriteErrorText(std::string("Could not write output file '") + oc->url + "'", written < 0 ? written : closed);
      return false;
    }
  }
  if (file.TempName.empty()) return true;
  if (VerifyOutputCallback) {
    std::string problem = VerifyOutputCallback(*this, index, file.TempName);
    if (!problem.empty()) {
      LastError = "The converted file '" + std::string(oc->url) + "' is not usable: " + problem;
      return false;
    }
  }
  // On the disk before it gets the final name: after a power cut that name holds the
  // whole old file or the whole new one, never an empty or partial one.
  if (!SyncToDisk(file.TempName)) {
    LastError = "Could not write output file '" + std::string(oc->url) + "': " + std::strerror(errno);
    return false;
  }
  if (!MoveIntoPlace(file.TempName, file.FinalPath, file.ReplaceExisting)) {
    LastError = errno == EEXIST ? "'" + std::string(oc->url) + "' was created by someone else during the conversion; " +
                                      "it was left as it is and this conversion was discarded"
                                : "Could not rename the converted file to '" + std::string(oc->url) +
                                      "': " + std::strerror(errno);
    return false;
  }
  // Only now: until the rename the hidden file's own time tells leftovers of ended
  // runs from files still being written.
  if (Settings.KeepInputDate) KeepInputModificationTime(file);
  // The new name on the disk too. A folder that cannot be flushed (some network file
  // systems refuse) only weakens that guarantee: the file is complete either way.
  SyncToDisk(FolderOf(file.FinalPath));
  file.TempLock.Reset();
  file.TempName.clear();
  return true;
}

void TCustomFFmpeg::KeepInputModificationTime(const OutputFile& file) {
  const std::string source = Settings.InputFileCount > 0 ? LocalPath(Settings.InputFiles[0].Context->url) : "";
  if (source.empty()) return;
  // Through the descriptor still open on the renamed file: the name may already be
  // someone else's. The date goes to the disk with the rest of the file.
  const int fd = file.TempLock.Get();
  if (CopyModificationTime(source, fd, file.FinalPath) && (fd < 0 || fsync(fd) == 0)) return;
  if (LogEnabled())
    Log(0, "Could not give '" + file.FinalPath + "' the date of '" + source + "': " + std::strerror(errno));
}

bool TCustomFFmpeg::OpenOutputFile(const std::string& fileName) {
  EngineSettings& s = Settings;
  OutputFile file;
  bool registered = false;
  auto fail = [&](std::string message) {
    LastError = std::move(message);
    if (registered) {
      --s.OutputFileCount;
      file = std::move(s.OutputFiles[s.OutputFileCount]);
      s.OutputFiles[s.OutputFileCount] = OutputFile{};
      for (BsfChain& chain : s.BitstreamFilters[s.OutputFileCount]) chain.clear();
    }
    ReleaseOutputFile(file);
    s.OutputFormat = nullptr;
    s.InputFormat = nullptr;
    return false;
  };

  if (!s.VFilters.empty() && (s.CropTop || s.CropBottom || s.CropLeft || s.CropRight))
    return fail("Cannot enable crop options and filters at the same time.");
  if (HasResizingFilter(s.VFilters) && (s.PadTop || s.PadBottom || s.PadLeft || s.PadRight))
    return fail("Cannot enable pad options and the filters which resize frame at the same time. "
                "(crop, rotate, scale, transpose, etc.)");
  if (s.OutputFileCount >= MaxFiles)
    return fail("Too many output files (at most " + std::to_string(MaxFiles) + ")");
  // Writing over an input would destroy it before it is read.
  for (int i = 0; i < s.InputFileCount; ++i)
    if (SameFile(fileName, s.InputFiles[i].Context->url))
      return fail("Output file '" + fileName + "' is the same file as input '" +
                  s.InputFiles[i].Context->url + "'");
  for (int i = 0; i < s.OutputFileCount; ++i)
    if (SameFile(fileName, s.OutputFiles[i].Context->url))
      return fail("Output file '" + fileName + "' is already an output of this task");

  s.UsingVFilters = !s.VFilters.empty();
  const AVOutputFormat* format = s.OutputFormat ? s.OutputFormat : lav::av_guess_format(nullptr, fileName.c_str(), nullptr);
  if (!format) return fail("Unable to find a suitable output format for '" + fileName + "'");
  if (lav::avformat_alloc_output_context2(&file.Context, format, nullptr, fileName.c_str()) < 0)
    return fail(ErrorText(fileName, AVERROR(ENOMEM)));

  s.OutputFiles[s.OutputFileCount] = std::move(file);
  file = OutputFile{};
  registered = true;
  ++s.OutputFileCount;
  if (!CreateOutputStreams(s.OutputFileCount - 1)) return fail(LastError);

  OutputFile& out = s.OutputFiles[s.OutputFileCount - 1];
  if (std::string why = UnheldCodec(out, s.OutputFileCount - 1); !why.empty()) return fail(why);
  if (std::string why = NothingLeft(s, out); !why.empty()) return fail(why);
  AVFormatContext* oc = out.Context;
  ApplyMetadata(oc);
  if (NeedsFrameNumber(format) && lav::av_filename_number_test(fileName.c_str()) == 0)
    return fail(ErrorText(fileName, AVERROR(EDOM)));
  if (!(format->flags & AVFMT_NOFILE) && !OpenOutputIo(out, fileName)) return fail(LastError);

  oc->max_delay = static_cast<int>(s.MuxMaxDelay * 1000000);
  out.MuxerOptions = s.PrivateFormatOptions;
  out.MuxerOptions.emplace_back("preload", std::to_string(static_cast<int64_t>(s.MuxPreload * 1000000)));
  if (std::strcmp(format->name, "gif") == 0) out.MuxerOptions.emplace_back("loop", std::to_string(s.LoopOutput));
  ApplyOptNames(oc, s.FormatOptions.get(), AV_OPT_FLAG_ENCODING_PARAM);
  s.OutputFormat = nullptr;
  s.InputFormat = nullptr;
  return true;
}

bool TCustomFFmpeg::CreateOutputStreams(int fileIndex) {
  EngineSettings& s = Settings;
  const AVOutputFormat* format = s.OutputFiles[fileIndex].Context->oformat;
  bool video = format->video_codec != AV_CODEC_ID_NONE || s.VideoStreamCopy || !s.VideoCodecName.empty();
  bool audio = format->audio_codec != AV_CODEC_ID_NONE || s.AudioStreamCopy || !s.AudioCodecName.empty();
  bool subtitle = s.SubtitleStreamCopy || format->subtitle_codec != AV_CODEC_ID_NONE || !s.SubtitleCodecName.empty();
  if (s.InputFileCount > 0) {
    bool hasVideo, hasAudio, hasSubtitle;
    try {
      CheckInputKinds(hasVideo, hasAudio, hasSubtitle);
    } catch (const std::exception& e) {
      LastError = std::string("check_audio_video_sub_inputs fail: ") + e.what();
      return false;
    }
    video &= hasVideo;
    audio &= hasAudio;
    subtitle &= hasSubtitle;
  }
  if (s.SubtitleDisable) subtitle = false;
  struct Step { bool wanted; void (TCustomFFmpeg::*create)(int); const char* what; };
  const Step steps[] = {{video && !s.VideoDisable, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: "},
                        {audio && !s.AudioDisable, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: "},
                        {subtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: "}};
  for (const Step& step : steps) {
    if (!step.wanted) continue;
    try {
      (this->*step.create)(fileIndex);
    } catch (const std::exception& e) {
      LastError = step.what + std::string(e.what());
      return false;
    }
  }
  return true;
}

}  // namespace velmora
