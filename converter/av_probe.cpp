/*
 * Opens a media file, or borrows an input the engine already opened, and reads its stream counts
 * and metadata without decoding anything. Open checks that the libraries are loaded, closes any
 * earlier input, opens the file and reads stream information under the codec lock. It then turns
 * away files with no video, audio or subtitle stream. Every failure sets LastError and leaves the
 * probe empty. Open, Close and Attach all end by recounting streams, so the counts always match
 * FormatContext, and -1 means there is no input. GetFormatInfo reads only the current context.
 */
#include "converter/av_probe.h"

#include <cctype>
#include <climits>
#include <mutex>
#include <stdexcept>

#include "engine/codec_lock.h"
#include "engine/ffmpeg_exception.h"
#include "medialib/functions.h"
#include "medialib/loader.h"

namespace velmora {
namespace {

// The record's texts were fixed arrays of 512 and 32 bytes; never end inside a UTF-8
// sequence when cutting.
std::string CutText(const char* text, size_t maxBytes) {
  std::string s = text ? text : "";
  if (s.size() <= maxBytes) return s;
  // When the byte at the cut point is a UTF-8 continuation byte (10xxxxxx), step back to its lead
  // byte. For example, with maxBytes 511 and a two-byte character at bytes 510–511, end becomes
  // 510 and the whole character is dropped.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// Missing and empty values both give null, which lets a caller fall back to another tag and makes
// the helpers below yield "" or 0.
const char* Tag(const AVFormatContext* ic, const char* key) {
  const AVDictionaryEntry* entry = lav::av_dict_get(ic->metadata, key, nullptr, 0);
  return entry && entry->value && *entry->value ? entry->value : nullptr;
}

// "2009-05-01" gives 2009, "3/12" gives 3; without leading digits 0, as the old
// fixed fields read for a file that had none.
int32_t LeadingNumber(const char* text, int maxDigits) {
  if (!text) return 0;
  while (*text == ' ') ++text;
  int32_t n = 0;
  // At most 9 digits keep n at or below 999,999,999, which still fits in int32_t.
  for (int i = 0; i < maxDigits && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    n = n * 10 + (text[i] - '0');
  return n;
}

}  // namespace

TAVProbe::TAVProbe() { CountStreams(); }

TAVProbe::~TAVProbe() { Close(); }

bool TAVProbe::CheckLibraries() {
  static const struct {
    const char* base;
    const char* message;
  } kRequired[] = {{"avcodec", "LibAVCodec not loaded."},
                   {"avformat", "LibAVFormat not loaded."},
                   {"avutil", "LibAVUtil not loaded."},
                   {"swscale", "LibSwScale not loaded."}};
  // Checked in this order, so the exception names the first missing library.
  for (const auto& lib : kRequired)
    if (!medialib::LibraryLoaded(lib.base)) throw std::runtime_error(lib.message);
  return true;
}

std::string TAVProbe::OpenErrorText(const std::string& fileName, int code) {
  return ErrorText(fileName, code);
}

bool TAVProbe::Open(const std::string& fileName, const std::string& forcedFormat) {
  CheckLibraries();
  Close();

  const AVInputFormat* format = nullptr;
  // With no forced format, format stays null and the library detects the format itself.
  if (!forcedFormat.empty()) {
    format = lav::av_find_input_format(forcedFormat.c_str());
    if (!format) {
      LastError = "Unknown input format: " + forcedFormat;
      return false;
    }
  }

  FormatContext = lav::avformat_alloc_context();
  if (!FormatContext) {
    LastError = OpenErrorText(fileName, AVERROR(ENOMEM));
    return false;
  }
  // Set before opening so that Close frees the context if a later step fails.
  OwnsContext = true;
  // A failed open frees the context and clears the pointer.
  int rc = lav::avformat_open_input(&FormatContext, fileName.c_str(), format, nullptr);
  if (rc < 0) {
    LastError = OpenErrorText(fileName, rc);
    // After a failed open the pointer is already null, so this Close only resets the name and the
    // counts.
    Close();
    return false;
  }

  {
    // Stream probing runs under CodecLock so that it never overlaps other holders of that lock.
    std::lock_guard lock(CodecLock());
    rc = lav::avformat_find_stream_info(FormatContext, nullptr);
  }
  if (rc < 0) {
    LastError = fileName + ": could not find codec parameters";
    Close();
    return false;
  }

  // Newer demuxers accept almost any bytes (raw data, text); with no stream worth
  // converting the file is treated as an unknown format, as the engine does.
  bool mediaStream = false;
  for (unsigned i = 0; i < FormatContext->nb_streams; ++i) {
    int type = FormatContext->streams[i]->codecpar->codec_type;
    mediaStream |= type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
  }
  if (!mediaStream) {
    LastError = OpenErrorText(fileName, AVERROR_INVALIDDATA);
    Close();
    return false;
  }

  CountStreams();
  // Stays empty when the library chose the format.
  FormatName = forcedFormat;
  return true;
}

void TAVProbe::Close() {
  FormatName.clear();
  // A null slot means the libraries were unloaded first; the context went with them.
  if (FormatContext && OwnsContext && lav::avformat_close_input) lav::avformat_close_input(&FormatContext);
  // Also clears a borrowed context, which Close must not free, and a context whose library was
  // unloaded.
  FormatContext = nullptr;
  OwnsContext = false;
  CountStreams();
}

void TAVProbe::Attach(AVFormatContext* context) {
  CheckLibraries();
  Close();
  OwnsContext = false;
  FormatContext = context;
  CountStreams();
}

void TAVProbe::CountStreams() {
  // With an input, counts start at 0 and each first index stays -1 until a stream of that kind is
  // found. For example, the streams video, audio, audio give Video 1/first 0, Audio 2/first 1 and
  // Subtitle 0/first -1.
  StreamCount = ProgramCount = -1;
  AudioStreamCount = VideoStreamCount = SubtitleStreamCount = -1;
  FirstAudioStream = FirstVideoStream = FirstSubtitleStream = -1;
  if (!FormatContext) return;
  StreamCount = static_cast<int32_t>(FormatContext->nb_streams);
  ProgramCount = static_cast<int32_t>(FormatContext->nb_programs);
  AudioStreamCount = VideoStreamCount = SubtitleStreamCount = 0;
  auto count = [](int32_t i, int32_t& n, int32_t& first) {
    ++n;
    if (first < 0) first = i;
  };
  for (int32_t i = 0; i < StreamCount; ++i) {
    switch (FormatContext->streams[i]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO: count(i, VideoStreamCount, FirstVideoStream); break;
      case AVMEDIA_TYPE_AUDIO: count(i, AudioStreamCount, FirstAudioStream); break;
      case AVMEDIA_TYPE_SUBTITLE: count(i, SubtitleStreamCount, FirstSubtitleStream); break;
      default: break;
    }
  }
}

TFormatInfo TAVProbe::GetFormatInfo() const {
  TFormatInfo info;
  const AVFormatContext* ic = FormatContext;
  if (!ic) {
    if (lav::av_log) lav::av_log(nullptr, AV_LOG_INFO, "file not loaded.\n");
    return info;
  }
  info.StartTime = ic->start_time;
  info.Duration = ic->duration;
  // Clamped because the record keeps the bit rate in 32 bits.
  info.BitRate = static_cast<int32_t>(ic->bit_rate > INT32_MAX ? INT32_MAX : ic->bit_rate);

  info.Timestamp = 0;
  if (const char* created = Tag(ic, "creation_time")) {
    int64_t us = 0;
    if (lav::av_parse_time(&us, created, 0) >= 0)
      info.Timestamp = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
  }
  info.Title = CutText(Tag(ic, "title"), 511);
  const char* author = Tag(ic, "author");
  // Falls back to the "artist" tag when there is no "author" tag.
  info.Author = CutText(author ? author : Tag(ic, "artist"), 511);
  info.Copyright = CutText(Tag(ic, "copyright"), 511);
  info.Comment = CutText(Tag(ic, "comment"), 511);
  info.Album = CutText(Tag(ic, "album"), 511);
  // Only the first four digits count, so "2009-05-01" gives 2009.
  info.Year = LeadingNumber(Tag(ic, "date"), 4);
  info.Track = LeadingNumber(Tag(ic, "track"), 9);
  info.Genre = CutText(Tag(ic, "genre"), 31);
  return info;
}

}  // namespace velmora
