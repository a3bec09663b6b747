// The status report of a running conversion, the closing summary, and the optional
// per-frame video statistics file.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/custom_ffmpeg.h"
#include "engine/format_text.h"
#include "engine/run_state.h"

namespace velmora {
namespace {

// Quantiser histogram shared by every engine of the process; statistics only.
std::atomic<int32_t> QpHistogram[52];

double Psnr(double d) { return -10.0 * std::log10(d); }

// Appends a piece of the status line, never past its 1023 characters.
void Append(std::string& text, const std::string& piece) {
  if (text.size() < 1023) text += piece.substr(0, 1023 - text.size());
}

// Counts the picture's quantiser and shows the histogram as one digit per quantiser.
void AppendQpHistogram(std::string& text, float quality) {
  long j = std::lrint(quality);
  if (j >= 0 && j < 52) QpHistogram[j]++;
  for (int k = 0; k < 32; ++k) Append(text, FormatText("%X", static_cast<int>(std::lrint(std::log2(QpHistogram[k] + 1)))));
}

// The signal-to-noise ratio of each plane and of all three: of the last picture, or
// of the whole stream in the last report.
void AppendPsnr(std::string& text, const OutputStream& ost, bool last, int32_t frameNo) {
  const AVCodecContext* c = ost.Encoder;
  double errorSum = 0, scaleSum = 0;
  text += "PSNR=";
  for (int p = 0; p < 3; ++p) {
    double error = last ? static_cast<double>(c->error[p]) : static_cast<double>(ost.LastError[p]);
    double scale = static_cast<double>(c->width) * c->height * 255.0 * 255.0;
    if (last) scale *= frameNo;
    if (p) scale /= 4;
    errorSum += error;
    scaleSum += scale;
    Append(text, FormatText("%c:%2.2f ", "YUV"[p], Psnr(error / scale)));
  }
  Append(text, FormatText("*:%2.2f ", Psnr(errorSum / scaleSum)));
}

// How far the stream has been written, in seconds: encoded video by what reached its
// encoder, everything else by the end of its last packet.
double StreamTime(const OutputStream& ost) {
  const AVCodecContext* c = ost.Encoder;
  double t = static_cast<double>(ost.EndPts) * av_q2d(ost.Stream->time_base);
  if (c->codec_type == AVMEDIA_TYPE_VIDEO && ost.EncodingNeeded) t = static_cast<double>(ost.SyncOpts) * av_q2d(c->time_base);
  return t;
}

}  // namespace

void TCustomFFmpeg::PrintReport(bool last) {
  const EngineSettings& s = Settings;
  if (!Run || s.OutputFileCount == 0) return;
  RunState& run = *Run;
  AVIOContext* pb = s.OutputFiles[0].Context->pb;
  int64_t totalSize = pb ? lav::avio_size(pb) : -1;
  if (totalSize < 0 && pb) totalSize = lav::avio_seek(pb, 0, SEEK_CUR);

  std::string text;
  double minTime = 1e10;
  int32_t frameNo = -1, fps = -1;
  float q = -1.0f;
  bool seenVideo = false;
  for (auto& ost : run.OutputStreams) {
    AVCodecContext* c = ost->Encoder;
    bool video = c->codec_type == AVMEDIA_TYPE_VIDEO;
    float quality = ost->EncodingNeeded ? static_cast<float>(ost->LastQuality) / FF_QP2LAMBDA : -1.0f;
    if (seenVideo && video) Append(text, FormatText("q=%2.1f ", quality));
    if (!seenVideo && video) {
      float elapsed = static_cast<float>(lav::av_gettime() - run.RunStartTime) / 1000000.0f;
      frameNo = ost->FrameNumber;
      if (frameNo < 1) return;  // nothing written yet: no report at all
      fps = elapsed > 1.0f ? static_cast<int32_t>(frameNo / elapsed + 0.5f) : 0;
      q = quality;
      Append(text, FormatText("frame=%5d fps=%3d q=%3.1f ", frameNo, fps, q));
      if (last) text += "L";
      if (s.QpHist) AppendQpHistogram(text, quality);
      if ((c->flags & AV_CODEC_FLAG_PSNR) && ost->EncodingNeeded) AppendPsnr(text, *ost, last, frameNo);
      seenVideo = true;
    }
    double t = StreamTime(*ost);
    if (t > 0 && t < minTime) minTime = t;
  }
  // A run that was not stopped has read its inputs to the end (or to the duration limit):
  // its last report covers the whole total, whatever a stream's last time rounded to.
  if (last && !StopRequested && s.TotalOutputDuration > 0)
    minTime = std::max(minTime < 1e9 ? minTime : 0.0, s.TotalOutputDuration / 1000.0);
  if (minTime < 0.01) minTime = 0.01;

  if (ProgressCallback || s.Verbose > 0 || last) {
    double bitRate = static_cast<double>(totalSize) * 8 / minTime / 1000;
    Append(text, FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(totalSize) / 1024,
                            minTime, bitRate));
    if (s.Verbose > 1) Append(text, FormatText(" dup=%d drop=%d", s.FramesDup, s.FramesDrop));
    if (ProgressCallback) {
      // Before any stream has a time, 1e10 s does not fit in milliseconds: report 0.
      int32_t durationMs = minTime < 1e9 ? static_cast<int32_t>(std::min(minTime * 1000, 2147483647.0)) : 0;
      ProgressCallback(*this, frameNo, fps, durationMs, q, static_cast<float>(bitRate), totalSize,
                       s.TotalOutputDuration);
    } else if (s.Verbose >= 0 && LogEnabled()) {
      Log(1, text);
    }
  }
  if (last && s.Verbose >= 0 && LogEnabled()) LogSizeSummary(totalSize);
}

void TCustomFFmpeg::LogSizeSummary(int64_t totalSize) {
  const EngineSettings& s = Settings;
  double raw = static_cast<double>(s.VideoSize + s.AudioSize + s.ExtraSize);
  char overhead[32] = "0.00";
  if (raw > 0) std::snprintf(overhead, sizeof overhead, "%.2f", (static_cast<double>(totalSize) - raw) * 100 / raw);
  Log(1, FormatText("video:%.0fkB audio:%.0fkB global headers:%.0fkB muxing overhead %s%%\r\n",
                    static_cast<double>(s.VideoSize) / 1024, static_cast<double>(s.AudioSize) / 1024,
                    static_cast<double>(s.ExtraSize) / 1024, overhead));
}

void TCustomFFmpeg::WriteVideoStats(OutputStream& ost, int frameSize) {
  EngineSettings& s = Settings;
  if (!s.VStatsFile) {
    s.VStatsFile.reset(std::fopen(s.VStatsFileName.c_str(), "w"));
    if (!s.VStatsFile) throw FFMpegException("fopen fail: " + s.VStatsFileName);
  }
  AVCodecContext* c = ost.Encoder;
  if (c->codec_type != AVMEDIA_TYPE_VIDEO) return;
  FILE* f = s.VStatsFile.get();
  std::fprintf(f, "frame= %5d q= %2.1f ", ost.FrameNumber, static_cast<double>(ost.LastQuality) / FF_QP2LAMBDA);
  if (c->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(f, "PSNR= %6.2f ",
                 Psnr(static_cast<double>(ost.LastError[0]) / (static_cast<double>(c->width) * c->height * 255.0 * 255.0)));
  std::fprintf(f, "f_size= %6d ", frameSize);
  double time = std::max(static_cast<double>(ost.SyncOpts) * av_q2d(c->time_base), 0.01);
  double frameRate = frameSize * 8 / av_q2d(c->time_base) / 1000;
  double avgRate = static_cast<double>(s.VideoSize) * 8 / time / 1000;
  std::fprintf(f, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(s.VideoSize) / 1024, time, frameRate, avgRate);
  std::fprintf(f, "type= %c\n", ost.LastPictType);
}

}  // namespace velmora
