// Target presets: the container, codecs, pictures and muxing parameters they give.
#include <string>

#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

// Each target sets the container, both codecs, picture size, pixel format, time base, sample
// format and rate. The input runs at 25 frames per second, so the detecting presets choose
// 576-line sizes. "ntsc-dv" instead gives 720x480 at 1001/30000.
TEST_F(MediaSetup, TargetPresetsGiveTheirFormatCodecsAndPictures) {
  struct Case {
    const char* target;
    const char* format;
    AVCodecID video, audio;
    int width, height;
    AVPixelFormat pixFmt;
    AVRational timeBase;
    AVSampleFormat sampleFormat;
    int sampleRate;
    int64_t bitRate;
  };
  const Case cases[] = {
      {"vcd", "vcd", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, 352, 288, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 44100, 1150000},
      {"svcd", "svcd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, 480, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 44100, 2040000},
      {"dvd", "dvd", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_AC3, 720, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_FLTP, 48000, 6000000},
      {"dv", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 576, AV_PIX_FMT_YUV420P, {1, 25},
       AV_SAMPLE_FMT_S16, 48000, -1},
      {"ntsc-dv", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 480, AV_PIX_FMT_YUV411P,
       {1001, 30000}, AV_SAMPLE_FMT_S16, 48000, -1},
      {"dv50", "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE, 720, 576, AV_PIX_FMT_YUV422P, {1, 25},
       AV_SAMPLE_FMT_S16, 48000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    e.ResetSettings();
    OpenInput("mpeg4_mp3.avi");  // 25 frames per second: PAL where the norm is detected
    // "target" is set after the input is opened, so the preset can take the norm from the open
    // input.
    Set("target", c.target);
    // A ".bin" name does not select the container, so the format checked below can only come from
    // the preset.
    OpenOutput(std::string("out-") + c.target + ".bin");
    EXPECT_STREQ(Out().Context->oformat->name, c.format);
    ASSERT_EQ(Kinds(), "va");
    const AVCodecContext* v = Out().Streams[0].Encoder.get();
    const AVCodecContext* a = Out().Streams[1].Encoder.get();
    EXPECT_EQ(v->codec_id, c.video);
    EXPECT_EQ(v->width, c.width);
    EXPECT_EQ(v->height, c.height);
    EXPECT_EQ(v->pix_fmt, c.pixFmt);
    EXPECT_EQ(v->time_base.num, c.timeBase.num);
    EXPECT_EQ(v->time_base.den, c.timeBase.den);
    if (c.bitRate > 0) {
      EXPECT_EQ(v->bit_rate, c.bitRate);
    }
    EXPECT_EQ(a->codec_id, c.audio);
    EXPECT_EQ(a->sample_fmt, c.sampleFormat);
    EXPECT_EQ(a->sample_rate, c.sampleRate);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ(e.Settings.OutputFormat, nullptr);  // consumed by this output
  }
}

// The vcd preset reaches the muxer: a packet size of 2324 bytes, a maximum delay of 700000
// microseconds (0.7 s), a "preload" muxer option of 440000, and a group of 15 pictures.
TEST_F(MediaSetup, VcdMuxingParametersReachTheOutput) {
  OpenInput("mpeg4_mp3.avi");
  Set("target", "vcd");
  OpenOutput("out.mpg");
  EXPECT_EQ(Out().Context->packet_size, 2324u);
  EXPECT_EQ(Out().Context->max_delay, 700000);
  bool preload = false;
  // MuxerOptions is a list of name and value pairs, so the whole list is scanned for the one pair.
  for (const auto& [name, value] : Out().MuxerOptions) preload |= name == "preload" && value == "440000";
  EXPECT_TRUE(preload);
  EXPECT_EQ(Stream(AVMEDIA_TYPE_VIDEO)->Encoder->gop_size, 15);
}

}  // namespace
}  // namespace velmora::test
