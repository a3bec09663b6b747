// Output streams: default codecs and encoder formats per container, video time bases,
// pads, stream copy, subtitles and languages, disabled and extra streams, rate control.
#include <cmath>
#include <string>

#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

// The extension picks the default codecs. The 3gp and mpg encoders turn the input's fltp into s16,
// while mp4 and avi keep it. Only 3gp, 3g2 and mp4 set the global header flag on both encoders.
// Stream indices follow the video-then-audio order.
TEST_F(MediaSetup, ContainersGetTheirDefaultCodecsAndEncoderFormats) {
  struct Case {
    const char* name;
    AVCodecID video, audio;
    AVSampleFormat sampleFormat;  // input gives fltp
    bool globalHeader;
  };
  const Case cases[] = {
      {"out.3gp", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, AV_SAMPLE_FMT_S16, true},
      {"out.3g2", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, AV_SAMPLE_FMT_S16, true},
      {"out.mp4", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP, true},
      {"out.avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, AV_SAMPLE_FMT_FLTP, false},
      {"out.mpg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2, AV_SAMPLE_FMT_S16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    OpenInput("mpeg4_mp3.avi");
    OpenOutput(c.name);
    ASSERT_EQ(Kinds(), "va");
    const AVCodecContext* v = Out().Streams[0].Encoder.get();
    const AVCodecContext* a = Out().Streams[1].Encoder.get();
    EXPECT_EQ(v->codec_id, c.video);
    ASSERT_NE(Out().Streams[0].Codec, nullptr);
    EXPECT_EQ(Out().Streams[0].Codec->id, c.video);
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 240);
    EXPECT_EQ(v->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(v->time_base.num, 1);
    EXPECT_EQ(v->time_base.den, 25);
    EXPECT_EQ(a->codec_id, c.audio);
    ASSERT_NE(Out().Streams[1].Codec, nullptr);
    EXPECT_EQ(a->sample_fmt, c.sampleFormat);
    EXPECT_EQ(a->sample_rate, 44100);
    EXPECT_EQ(a->time_base.num, 1);
    EXPECT_EQ(a->time_base.den, 44100);
    EXPECT_EQ(a->ch_layout.nb_channels, 2);
    EXPECT_EQ((v->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, c.globalHeader);
    EXPECT_EQ((a->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, c.globalHeader);
    EXPECT_EQ(Out().Streams[0].Stream->index, 0);
    EXPECT_EQ(Out().Streams[1].Stream->index, 1);
  }
}

// The video time base is the inverse of the rate. No input and no "r" gives 1/25. H.263 lists no
// rates, so 29 stays 1/29. The mpg encoder snaps to its nearest rate: 29 is 0.97 from 29.97 but 1
// from 30, giving 1001/30000, and 14 gives 1/15.
TEST_F(MediaSetup, VideoTimeBaseFollowsTheRateOrTheEncodersNearestRate) {
  struct Case {
    const char* rate;  // none: no input video and no "r"
    const char* name;
    AVRational timeBase;
  };
  const Case cases[] = {
      {nullptr, "a.3gp", {1, 25}},
      {"29", "b.3gp", {1, 29}},             // H.263 lists no rates
      {"29", "c.mpg", {1001, 30000}},       // 29.97 is nearer than 30
      {"14", "d.mpg", {1, 15}},
      {"30000/1001", "e.mpg", {1001, 30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    if (c.rate) Set("r", c.rate);
    // No input is opened here, so the stream settings come from "r" and the encoder alone.
    OpenOutput(c.name);
    const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Encoder->time_base.num, c.timeBase.num);
    EXPECT_EQ(v->Encoder->time_base.den, c.timeBase.den);
  }
}

// The pads add 16 + 16 to the width (320 becomes 352) and 8 + 8 to the height (240 becomes 256).
// Keeping 4:3 on 352x256 needs (4 × 256) / (3 × 352) = 1024/1056, which is 32/33. yuv422p is
// replaced by yuv420p because mpeg4 does not list it.
TEST_F(MediaSetup, PadsEnlargeThePictureAndCorrectTheSampleAspect) {
  OpenInput("mpeg4_mp3.avi");
  Set("padtop", "8");
  Set("padbottom", "8");
  Set("padleft", "16");
  Set("padright", "16");
  Set("pix_fmt", "yuv422p");  // not in mpeg4's list
  OpenOutput("out.avi");
  const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Encoder->width, 352);
  EXPECT_EQ(v->Encoder->height, 256);
  // 4:3 shown on 352x256 needs pixels of 32/33.
  EXPECT_EQ(v->Encoder->sample_aspect_ratio.num, 32);
  EXPECT_EQ(v->Encoder->sample_aspect_ratio.den, 33);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.num, 32);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.den, 33);
  EXPECT_EQ(v->Encoder->pix_fmt, AV_PIX_FMT_YUV420P);
}

// A shape that is not above 0 (a damaged input's, say) is written as none: never as a
// negative or empty display size. A copied stream keeps its own shape whatever frame
// size was asked for.
TEST_F(MediaSetup, WrittenShapesAreNeverNegativeAndCopiesKeepTheirOwn) {
  // A negative, zero or NaN aspect must each come out as a sample aspect numerator of 0, both on
  // the encoder and on the stream.
  for (float aspect : {-4.0f / 3, 0.0f, std::nanf("")}) {
    SCOPED_TRACE(aspect);
    e.ResetSettings();
    OpenInput("mpeg4_mp3.avi");
    e.Settings.FrameAspectRatio = aspect;
    OpenOutput("shape.avi");
    const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Encoder->sample_aspect_ratio.num, 0);
    EXPECT_EQ(v->Stream->sample_aspect_ratio.num, 0);
  }
  e.ResetSettings();
  OpenInput("mpeg4_mp3.avi");  // 320x240, square pixels
  Set("s", "176x144");         // 12:11 pixels for an encoded 4:3 picture
  Set("vcodec", "copy");
  OpenOutput("copy.avi");
  const OutputStreamSetup* v = Stream(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.num, 1);
  EXPECT_EQ(v->Stream->sample_aspect_ratio.den, 1);
}

// A copied stream has StreamCopy set and no Codec, yet keeps its encoder context: the 1:1 aspect
// and two audio channels come from the input. The copy flags are cleared by the open, so a second
// output encodes with mpeg4 again.
TEST_F(MediaSetup, StreamCopyKeepsNoEncoderAndTakesTheInputAspect) {
  OpenInput("mpeg4_mp3.avi");
  Set("vcodec", "copy");
  Set("acodec", "copy");
  OpenOutput("out.avi");
  ASSERT_EQ(Kinds(), "va");
  for (const auto& st : Out().Streams) {
    EXPECT_TRUE(st.StreamCopy);
    EXPECT_EQ(st.Codec, nullptr);
  }
  EXPECT_EQ(Out().Streams[0].Stream->sample_aspect_ratio.num, 1);
  EXPECT_EQ(Out().Streams[0].Stream->sample_aspect_ratio.den, 1);
  EXPECT_EQ(Out().Streams[1].Encoder->ch_layout.nb_channels, 2);
  EXPECT_EQ(e.Settings.VideoStreamCopy, 0);
  EXPECT_EQ(e.Settings.AudioStreamCopy, 0);
  // The next output encodes again.
  OpenOutput("second.avi");
  EXPECT_FALSE(Out(1).Streams[0].StreamCopy);
  EXPECT_EQ(Out(1).Streams[0].Encoder->codec_id, AV_CODEC_ID_MPEG4);
}

// The mkv default subtitle encoder is ASS. "english" is written as "eng" and "fre" stays as given,
// while video gets no language. Both language settings are consumed by the output.
TEST_F(MediaSetup, SubtitleStreamsAndLanguages) {
  struct Case {
    const char* codec;  // none: the container's default
    bool copy;
    AVCodecID id;
  };
  const Case cases[] = {
      {nullptr, false, AV_CODEC_ID_ASS},
      {"subrip", false, AV_CODEC_ID_SUBRIP},
      {"copy", true, AV_CODEC_ID_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec ? c.codec : "default");
    e.ResetSettings();
    OpenInput("subtitles.mkv");
    if (c.codec) Set("scodec", c.codec);
    Set("alang", "english");
    Set("slang", "fre");
    OpenOutput("out.mkv");
    ASSERT_EQ(Kinds(), "vas");
    const OutputStreamSetup* sub = Stream(AVMEDIA_TYPE_SUBTITLE);
    EXPECT_EQ(sub->StreamCopy, c.copy);
    if (!c.copy) {
      EXPECT_EQ(sub->Encoder->codec_id, c.id);
      ASSERT_NE(sub->Codec, nullptr);
      EXPECT_EQ(sub->Codec->id, c.id);
    }
    EXPECT_EQ(Meta(sub->Stream->metadata, "language"), "fre");
    EXPECT_EQ(Meta(Stream(AVMEDIA_TYPE_AUDIO)->Stream->metadata, "language"), "eng");
    EXPECT_EQ(Meta(Stream(AVMEDIA_TYPE_VIDEO)->Stream->metadata, "language"), "<unset>");
    EXPECT_EQ(e.Settings.AudioLanguage, "");
    EXPECT_EQ(e.Settings.SubtitleLanguage, "");
  }
}

// An output gets one stream for each kind some input has, minus the kinds turned off with "an",
// "vn" or "sn".
TEST_F(MediaSetup, DisabledKindsAndKindsNoInputHasGetNoStream) {
  struct Case {
    const char* input;
    const char* disable;
    const char* output;
    const char* kinds;
  };
  const Case cases[] = {
      {"subtitles.mkv", nullptr, "out.mkv", "vas"},
      {"subtitles.mkv", "an", "out.mkv", "vs"},
      {"subtitles.mkv", "vn", "out.mkv", "as"},
      {"subtitles.mkv", "sn", "out.mkv", "va"},
      {"mpeg4_mp3.avi", nullptr, "out.mkv", "va"},  // no subtitles in the input
      {"video_only.avi", nullptr, "out.avi", "v"},
      {"audio_only.mp3", nullptr, "out.avi", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + (c.disable ? c.disable : "-"));
    e.ResetSettings();
    OpenInput(c.input);
    if (c.disable) Set(c.disable);
    OpenOutput(c.output);
    EXPECT_EQ(Kinds(), c.kinds);
  }
}

// Unlike codec names, "an" is not consumed and still applies to the second output.
TEST_F(MediaSetup, DisablingAudioLastsForLaterOutputs) {
  OpenInput("mpeg4_mp3.avi");
  Set("an");
  OpenOutput("first.avi");
  OpenOutput("second.avi");
  EXPECT_EQ(Kinds(0), "v");
  EXPECT_EQ(Kinds(1), "v");
}

// "newaudio" with no output yet raises an error. "newvideo" appends a third stream to the last
// output, using the pending "vcodec" and consuming it, and leaves the first output untouched.
TEST_F(MediaSetup, ExtraStreamsGoToTheLastOutput) {
  EXPECT_EQ(Raised([&] { Set("newaudio"); }), "At least one output file must be specified");
  OpenInput("mpeg4_mp3.avi");
  OpenOutput("first.avi");
  OpenOutput("second.avi");
  Set("vcodec", "mpeg1video");
  Set("newvideo");
  EXPECT_EQ(Kinds(0), "va");
  ASSERT_EQ(Kinds(1), "vav");
  EXPECT_EQ(Out(1).Streams[2].Stream->index, 2);
  EXPECT_EQ(Out(1).Streams[2].Encoder->codec_id, AV_CODEC_ID_MPEG1VIDEO);
  EXPECT_EQ(e.Settings.VideoCodecName, "");
}

// Entries are "start,end,q", separated by "/". A positive q sets qscale with quality factor 1. A
// negative q sets qscale 0 and quality factor −q/100, so −50 gives 0.5.
TEST_F(MediaSetup, RateControlOverrideBecomesEncoderEntries) {
  Set("rc_override", "0,100,2/101,200,-50");
  OpenOutput("out.avi");
  const AVCodecContext* v = Stream(AVMEDIA_TYPE_VIDEO)->Encoder.get();
  // The count is asserted before the entries are indexed, so a short array is never read past its
  // end.
  ASSERT_EQ(v->rc_override_count, 2);
  EXPECT_EQ(v->rc_override[0].start_frame, 0);
  EXPECT_EQ(v->rc_override[0].end_frame, 100);
  EXPECT_EQ(v->rc_override[0].qscale, 2);
  EXPECT_FLOAT_EQ(v->rc_override[0].quality_factor, 1.0f);
  EXPECT_EQ(v->rc_override[1].start_frame, 101);
  EXPECT_EQ(v->rc_override[1].end_frame, 200);
  EXPECT_EQ(v->rc_override[1].qscale, 0);
  EXPECT_FLOAT_EQ(v->rc_override[1].quality_factor, 0.5f);
}

}  // namespace
}  // namespace velmora::test
