// Frame size, rate and aspect, quantiser, crop and pad bands, pad colour, codec tags,
// quantiser matrices and the target presets.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/custom_ffmpeg.h"
#include "engine/option_handlers.h"
#include "engine/value_parsing.h"
#include "medialib/functions.h"

namespace velmora {
namespace {

// Each value is an index into kNormRate, so the order here must match that table's order.
enum Norm { NormPal = 0, NormNtsc = 1, NormFilm = 2 };
const char* const kNormRate[] = {"25", "30000/1001", "24000/1001"};

// Rates in thousandths of a frame per second that identify a norm; -1 for none.
int NormOfRate(int64_t milliFps) {
  if (milliFps == 25000) return NormPal;
  if (milliFps == 29970 || milliFps == 23976) return NormNtsc;
  return -1;
}

// Requires den != 0. For example, 30000/1001 gives 29970.03, which rounds to 29970.
int64_t RoundedMilli(int64_t num, int64_t den) {
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(num) * 1000.0 / static_cast<double>(den)));
}

// The configured frame rate is tried first, then each input's video streams in order until one
// gives a rate known to NormOfRate; otherwise the fallback text decides, and anything but "film"
// or "ntsc" means PAL. The log line reports Film as NTSC.
int DetectNorm(TCustomFFmpeg& e, const std::string& fallbackNorm) {
  EngineSettings& s = e.Settings;
  if (s.FrameRate.den == 0) throw FFMpegException("frame_rate is invalid.");
  int norm = NormOfRate(RoundedMilli(s.FrameRate.num, s.FrameRate.den));
  for (int i = 0; i < s.InputFileCount && norm < 0; ++i) {
    AVFormatContext* ic = s.InputFiles[i].Context;
    for (unsigned j = 0; ic && j < ic->nb_streams && norm < 0; ++j) {
      AVStream* st = ic->streams[j];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      AVRational tb = lav::av_stream_get_codec_timebase(st);
      // A time base is seconds per tick, so den/num is the rate: 1001/30000 gives 29970 and
      // therefore NTSC.
      if (tb.num > 0) norm = NormOfRate(RoundedMilli(tb.den, tb.num));
    }
  }
  if (norm < 0) norm = fallbackNorm == "film" ? NormFilm : fallbackNorm == "ntsc" ? NormNtsc : NormPal;
  if (s.Verbose > 0 && e.LogEnabled())
    e.Log(1, std::string("Assuming ") + (norm == NormPal ? "PAL" : "NTSC") + " for target.");
  return norm;
}

// One row per target type. A nullptr field leaves that setting as it is, because SetTarget passes
// it through SetIfGiven or a null-tolerant setter.
struct Preset {
  const char* type;
  const char* videoCodec;  // nullptr: unchanged
  const char* audioCodec;
  const char* format;
  const char* palSize;
  const char* ntscSize;
  const char* gop;  // nullptr: not set; "%" = 15 for PAL, 18 otherwise
  const char* bitRate;
  const char* maxRate;
  const char* minRate;
  const char* bufSize;
  const char* audioBitRate;
  int sampleRate;
  const char* packetSize;
  const char* muxRate;
  const char* defaultAspect;  // when no aspect is set yet
};

// The dv and dv50 rows set only format, sizes and sample rate; SetTarget picks their pixel formats
// itself. Lookup compares type names, so each name must be unique.
const Preset kPresets[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", "352x288", "352x240", "%", "1150000", "1150000",
     "1150000", "327680", "224000", 44100, "2324", "1411200", "4:3"},
    {"svcd", "mpeg2video", "mp2", "svcd", "480x576", "480x480", "%", "2040000", "2516000", "0",
     "1835008", "224000", 44100, "2324", nullptr, "4:3"},
    {"dvd", "mpeg2video", "ac3", "dvd", "720x576", "720x480", "%", "6000000", "9000000", "0",
     "1835008", "448000", 48000, "2048", "10080000", "16:9"},
    {"dv", nullptr, nullptr, "dv", "720x576", "720x480", nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 48000, nullptr, nullptr, nullptr},
    {"dv50", nullptr, nullptr, "dv", "720x576", "720x480", nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, 48000, nullptr, nullptr, nullptr},
};

void SetIfGiven(TCustomFFmpeg& e, const char* name, const char* value) {
  if (value) e.SetGenericOption(name, value);
}

}  // namespace

// The norm is resolved before the preset is looked up, so an unknown type can still detect a norm
// and log it before throwing. Film uses the NTSC frame sizes but its own 24000/1001 rate. For
// example, type "dvd" with norm "pal" gives 720x576 at 25 fps with GOP 15.
void TCustomFFmpeg::SetTarget(const std::string& type, const std::string& normText,
                              const std::string& fallbackNorm) {
  int norm = normText == "pal"    ? NormPal
             : normText == "ntsc" ? NormNtsc
             : normText == "film" ? NormFilm
                                  : DetectNorm(*this, fallbackNorm);
  const Preset* preset = nullptr;
  for (const Preset& p : kPresets)
    if (type == p.type) preset = &p;
  if (!preset) throw FFMpegException("Unknown target type");

  EngineSettings& s = Settings;
  SetCodecName(kVideo, preset->videoCodec);
  SetCodecName(kAudio, preset->audioCodec);
  SetOutputFormatName(preset->format);
  SetFrameSize(norm == NormPal ? preset->palSize : preset->ntscSize);
  // PAL DV uses 4:2:0, and NTSC or film DV uses 4:1:1. dv50 is 4:2:2 under any norm.
  if (type == "dv") s.FramePixFmt = norm == NormPal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
  if (type == "dv50") s.FramePixFmt = AV_PIX_FMT_YUV422P;
  SetFrameRate(kNormRate[norm]);
  if (preset->gop) SetGenericOption("g", norm == NormPal ? "15" : "18");
  SetIfGiven(*this, "b", preset->bitRate);
  SetIfGiven(*this, "maxrate", preset->maxRate);
  SetIfGiven(*this, "minrate", preset->minRate);
  SetIfGiven(*this, "bufsize", preset->bufSize);
  if (type == "svcd") SetGenericOption("scan_offset", "1");
  SetIfGiven(*this, "ab", preset->audioBitRate);
  s.AudioSampleRate = preset->sampleRate;
  // vcd and the DV types always get stereo; the other targets only raise mono to stereo and keep
  // any other channel count.
  if (type == "vcd" || type == "dv" || type == "dv50" || s.AudioChannels == 1) s.AudioChannels = 2;
  SetIfGiven(*this, "packetsize", preset->packetSize);
  SetIfGiven(*this, "muxrate", preset->muxRate);
  if (type == "vcd") s.MuxPreload = 0.44f;
  // A FrameAspectRatio of 0 means no aspect has been set yet, so a user's earlier choice is kept.
  if (preset->defaultAspect && s.FrameAspectRatio == 0.0f) {
    if (LogEnabled()) Log(1, std::string("Assuming ") + preset->defaultAspect + " for aspect ratio");
    SetFrameAspectRatio(preset->defaultAspect);
  }
}

void TCustomFFmpeg::SetInputFormatName(const std::string& name) {
  std::string n = name;
  // "pgmyuv" is read through the image2 format with the compatibility flag raised, and the same
  // mapping is used for output.
  if (n == "pgmyuv") Settings.PgmYuvCompatibility = 1, n = "image2";
  Settings.InputFormat = lav::av_find_input_format(n.c_str());
  if (!Settings.InputFormat) throw FFMpegException("Unknown input format: " + n);
}

void TCustomFFmpeg::SetOutputFormatName(const std::string& name) {
  std::string n = name;
  if (n == "pgmyuv") Settings.PgmYuvCompatibility = 1, n = "image2";
  Settings.OutputFormat = lav::av_guess_format(n.c_str(), nullptr, nullptr);
  if (!Settings.OutputFormat) throw FFMpegException("Unknown output format: " + n);
}

// A null value leaves the rate unchanged; av_parse_video_rate accepts both fractions such as
// "30000/1001" and named rates.
void TCustomFFmpeg::SetFrameRate(const char* value) {
  if (!value) return;
  AVRational rate{0, 0};
  if (lav::av_parse_video_rate(&rate, value) < 0) throw FFMpegException("Incorrect frame rate");
  Settings.FrameRate = {rate.num, rate.den};
}

void TCustomFFmpeg::SetFrameSize(const char* value) {
  if (!value) return;
  int w = 0, h = 0;
  if (lav::av_parse_video_size(&w, &h, value) < 0) throw FFMpegException("Incorrect frame size");
  Settings.FrameWidth = w;
  Settings.FrameHeight = h;
  if (w % 2 != 0 || h % 2 != 0) throw FFMpegException("Frame size must be a multiple of 2");
}

// "16:9" splits at the colon and gives 16/9 ≈ 1.778. A side that is not a valid integer counts as
// 0, so "16:x" or "16:0" yields ratio 0 and is refused below. Without a colon the text must be one
// finite number such as "1.333".
void TCustomFFmpeg::SetFrameAspectRatio(const char* value) {
  if (!value) return;
  double ratio = 0;
  if (const char* colon = std::strchr(value, ':')) {
    auto number = [](const std::string& t) {
      try { return static_cast<double>(StrictInt(t.c_str())); } catch (const FFMpegException&) { return 0.0; }
    };
    double before = number(std::string(value, colon));
    double after = number(colon + 1);
    ratio = after > 0 ? before / after : 0;
  } else {
    try { ratio = StrictFloat(value); } catch (const FFMpegException&) { ratio = 0; }
  }
  // A shape is a width over a height: below 0 it would give pictures a negative width.
  if (!(ratio > 0)) throw FFMpegException("Incorrect aspect ratio specification.");
  Settings.FrameAspectRatio = static_cast<float>(ratio);
}

// Returns the first video stream in file order and then stream order, skipping files without a
// context; returns nullptr when there is none.
const AVStream* TCustomFFmpeg::FirstInputVideoStream() const {
  const EngineSettings& s = Settings;
  for (int i = 0; i < s.InputFileCount; ++i) {
    const AVFormatContext* ic = s.InputFiles[i].Context;
    for (unsigned j = 0; ic && j < ic->nb_streams; ++j)
      if (ic->streams[j]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return ic->streams[j];
  }
  return nullptr;
}

void TCustomFFmpeg::KeepInputFrameRate(int maxRate) {
  // Without an input video stream the frame rate stays as it is.
  if (const AVStream* video = FirstInputVideoStream())
    Settings.FrameRate = PlayableRate(video->r_frame_rate, video->avg_frame_rate, maxRate);
}

// Adapts the source picture to the chosen frame size. Inside shrinks the frame size to hold the
// cropped source, and the other modes turn the difference into pad and crop bands. It does nothing
// for Stretch, stream copy, a resizing filter, or when no target size or source video is known.
void TCustomFFmpeg::FitPicture(FitMode mode) {
  EngineSettings& s = Settings;
  if (mode == FitMode::Stretch || s.VideoStreamCopy || HasResizingFilter(s.VFilters)) return;
  // Bitwise OR of the four bands is nonzero when any band is set.
  const bool crops = s.CropTop | s.CropBottom | s.CropLeft | s.CropRight;
  // A box holds what is left of the picture after the user's crop; other fits add
  // bands of their own, so they leave the user's alone.
  if (s.PadTop | s.PadBottom | s.PadLeft | s.PadRight || (crops && mode != FitMode::Inside)) return;
  // Crop bands and a filter graph exclude each other: bars keep the shape as well.
  if (mode == FitMode::Crop && !s.VFilters.empty()) mode = FitMode::Pad;
  const AVStream* video = FirstInputVideoStream();
  if (!video || s.FrameWidth <= 0 || s.FrameHeight <= 0) return;
  const Orientation turn = StreamOrientation(video);
  int width = 0, height = 0;
  TurnedSize(turn, video->codecpar->width, video->codecpar->height, width, height);
  // The stream's own sample aspect is preferred; the codec parameters' value is used only when the
  // stream's numerator is 0.
  AVRational sar = video->sample_aspect_ratio.num ? video->sample_aspect_ratio : video->codecpar->sample_aspect_ratio;
  // Turning by a quarter swaps width and height, so the pixel shape inverts as well: 8/9 becomes
  // 9/8.
  if (sar.num && turn.SwapsAxes()) sar = AVRational{sar.den, sar.num};
  if (mode == FitMode::Inside) {
    // The frame size is both the bound and the output, so it is overwritten with the fitted size.
    FitInside(width - s.CropLeft - s.CropRight, height - s.CropTop - s.CropBottom, sar, s.FrameWidth, s.FrameHeight,
              s.FrameWidth, s.FrameHeight);
    // The frame aspect is set from the frame size itself, which means square pixels.
    s.FrameAspectRatio = static_cast<float>(static_cast<double>(s.FrameWidth) / s.FrameHeight);
    return;
  }
  const FitBands f = ComputeFit(mode, width, height, sar, s.FrameWidth, s.FrameHeight);
  // Square pixels in the whole frame, bands included.
  s.FrameAspectRatio = static_cast<float>(static_cast<double>(s.FrameWidth) / s.FrameHeight);
  // Pad bands surround the picture inside the chosen size.
  s.PadTop = f.PadTop, s.PadBottom = f.PadBottom, s.PadLeft = f.PadLeft, s.PadRight = f.PadRight;
  // The frame size becomes the picture inside the pads. For example, a 720-line frame with 60-line
  // top and bottom pads leaves a 600-line picture.
  s.FrameWidth -= f.PadLeft + f.PadRight;
  s.FrameHeight -= f.PadTop + f.PadBottom;
  s.CropTop = f.CropTop, s.CropBottom = f.CropBottom, s.CropLeft = f.CropLeft, s.CropRight = f.CropRight;
}

void HandleQScale(TCustomFFmpeg& e, const char*, const char* value) {
  if (!value) return;
  double q = StrictFloat(value);
  // The negated comparison also refuses NaN, although StrictFloat already rejects it.
  if (!(q > 0.0) || q > 255.0) throw FFMpegException("qscale must be > 0.0 and <= 255");
  e.Settings.VideoQScale = static_cast<float>(q);
}

namespace {

// The pointers to members let one handler write the crop or pad field of any side. vertical
// selects which frame dimension a crop shrinks.
struct Side {
  const char* name;
  const char* label;
  bool vertical;
  int32_t EngineSettings::*crop;
  int32_t EngineSettings::*pad;
};

// Any unrecognised name falls back to the right side.
const Side& SideOf(std::string_view name) {
  static const Side sides[] = {
      {"top", "Top", true, &EngineSettings::CropTop, &EngineSettings::PadTop},
      {"bottom", "Bottom", true, &EngineSettings::CropBottom, &EngineSettings::PadBottom},
      {"left", "Left", false, &EngineSettings::CropLeft, &EngineSettings::PadLeft},
      {"right", "Right", false, &EngineSettings::CropRight, &EngineSettings::PadRight},
  };
  for (const Side& side : sides)
    if (name == side.name) return side;
  return sides[3];
}

// A crop or pad band: -1 when the option is to be ignored (no value, negative);
// odd values are refused.
int32_t EvenBand(const char* value, const Side& side, const char* kind) {
  if (!value) return -1;
  int32_t n = StrictInt(value);
  if (n < 0) return -1;
  if (n % 2 != 0) throw FFMpegException(std::string(side.label) + " " + kind + " size must be a multiple of 2");
  // Bands add to the frame size: beyond this they would overflow it.
  if (n > 65536) throw FFMpegException(std::string(side.label) + " " + kind + " size is too large");
  return n;
}

}  // namespace

void HandleCrop(TCustomFFmpeg& e, const char* name, const char* value) {
  // name must begin with "crop", such as "croptop", for this offset to leave the side name.
  const Side& side = SideOf(name + 4);  // after "crop"
  int32_t n = EvenBand(value, side, "crop");
  if (n < 0) return;
  EngineSettings& s = e.Settings;
  // A crop is subtracted from the current frame size, so the size must already hold the source
  // size. For example, a height of 576 with croptop 16 leaves 560.
  int32_t& size = side.vertical ? s.FrameHeight : s.FrameWidth;
  // Cropping the whole dimension or more would leave no picture, so it is refused.
  if (n >= size)
    throw FFMpegException(std::string(side.vertical ? "Vertical" : "Horizontal") +
                          " crop dimensions are outside the range of the original image.\n"
                          "Remember to crop first and scale second.");
  s.*side.crop = n;
  size -= n;
}

void HandlePad(TCustomFFmpeg& e, const char* name, const char* value) {
  const Side& side = SideOf(name + 3);  // after "pad"
  int32_t n = EvenBand(value, side, "pad");
  // A pad only records the band and leaves the frame size alone; FitPicture later treats any pad
  // as the user's own and keeps it.
  if (n >= 0) e.Settings.*side.pad = n;
}

void HandlePadColor(TCustomFFmpeg& e, const char*, const char* value) {
  if (!value) return;
  int32_t c = StrictInt(value);
  // Red is taken from the low byte, then green, then blue.
  int r = c & 0xff, g = (c >> 8) & 0xff, b = (c >> 16) & 0xff;
  // 10-bit fixed point: the coefficients are x * 1024 + 0.5, rounded.
  e.Settings.PadColor = {(307 * r + 602 * g + 117 * b + 512) >> 10,
                         (((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128) & 0xff,
                         (((512 * r - 429 * g - 84 * b + 511) >> 10) + 128) & 0xff};
}

void HandleCodecTag(TCustomFFmpeg& e, const char* name, const char* value) {
  if (!value) return;
  // A name starting with 'v' selects the video tag; any other name selects the audio tag.
  bool video = name[0] == 'v';
  if (std::strlen(value) != 4)
    throw FFMpegException(video ? "video tag parameter must be 4 chars" : "audio tag parameter must be 4 chars");
  auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(value[i])); };
  // The first character goes in the low byte: "abcd" puts 'a' in bits 0–7 and 'd' in bits 24–31.
  uint32_t tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  (video ? e.Settings.VideoCodecTag : e.Settings.AudioCodecTag) = static_cast<int32_t>(tag);
}

// Reads exactly 64 comma-separated decimal coefficients; strtol skips blanks before each one. With
// fewer values, the missing comma raises the error at the last index read: "8,16" fails at coeff
// 1.
QuantMatrix ParseMatrix(const std::string& text) {
  QuantMatrix m{};
  const char* p = text.c_str();
  for (int i = 0; i < 64; ++i) {
    char* end = nullptr;
    long value = std::strtol(p, &end, 10);
    // The encoders divide by the coefficients: only 1 to 255 make a matrix.
    if (end == p || value < 1 || value > 255)
      throw FFMpegException("Syntax error in matrix \"" + text + "\" at coeff " + std::to_string(i));
    m[i] = static_cast<uint16_t>(value);
    // The last coefficient needs no comma after it, and any text that follows it is ignored.
    if (i == 63) break;
    const char* comma = std::strchr(p, ',');
    if (!comma)
      throw FFMpegException("Syntax error in matrix \"" + text + "\" at coeff " + std::to_string(i));
    p = comma + 1;
  }
  return m;
}

void HandleMatrix(TCustomFFmpeg& e, const char* name, const char* value) {
  if (!value) return;
  (std::string_view(name) == "intra_matrix" ? e.Settings.IntraMatrix : e.Settings.InterMatrix) =
      ParseMatrix(value);
}

void HandleTarget(TCustomFFmpeg& e, const char*, const char* value) {
  if (!value) return;
  // "pal-dvd" becomes SetTarget("dvd", "pal", "ntsc"). Without a norm prefix, "auto" matches no
  // norm, so SetTarget falls back to DetectNorm with NTSC as the last resort.
  std::string v = TrimControl(value);
  for (const char* norm : {"pal", "ntsc", "film"}) {
    std::string prefix = std::string(norm) + "-";
    if (v.rfind(prefix, 0) == 0) return e.SetTarget(v.substr(prefix.size()), norm, "ntsc");
  }
  e.SetTarget(v, "auto", "ntsc");
}

}  // namespace velmora
