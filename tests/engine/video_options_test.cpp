// Frame size, rate and aspect, quantiser, crop and pad bands, pad colour, codec tags,
// quantiser matrices and the target presets.
#include <cmath>
#include <string>

#include "engine/engine_test_util.h"
#include "engine/option_handlers.h"

namespace velmora::test {
namespace {

TEST_F(EngineTest, FrameRateParsesNamesAndFractions) {
  const struct {
    const char* value;
    Rational expected;
  } cases[] = {{"25", {25, 1}}, {"30000/1001", {30000, 1001}}, {"ntsc", {30000, 1001}},
               {"pal", {25, 1}}, {"29.97", {2997, 100}}, {"film", {24, 1}}};
  // Names map to fixed rates: ntsc 30000/1001, pal 25 and film 24. A decimal such as 29.97 is kept
  // as 2997/100 and is not taken as NTSC.
  for (const auto& c : cases) {
    e.SetOption("r", c.value);
    EXPECT_EQ(e.Settings.FrameRate, c.expected) << c.value;
  }
  // Zero, negative, zero-denominator and empty rates are refused, and each refusal leaves the last
  // good rate, film's 24/1.
  for (const char* bad : {"abc", "0", "-25", "25/0", ""}) {
    EXPECT_EQ(Raised("r", bad), "Incorrect frame rate") << bad;
    EXPECT_EQ(e.Settings.FrameRate, (Rational{24, 1})) << bad;
  }
}

// Names give fixed sizes: vga 640x480, pal 720x576, hd1080 1920x1080. A refused text leaves the
// last good size, so the width stays 1920.
TEST_F(EngineTest, FrameSizeParsesNamesAndRequiresEvenSides) {
  const struct {
    const char* value;
    int w, h;
  } cases[] = {{"640x480", 640, 480}, {"vga", 640, 480}, {"pal", 720, 576}, {"hd1080", 1920, 1080}};
  for (const auto& c : cases) {
    e.SetOption("s", c.value);
    EXPECT_EQ(e.Settings.FrameWidth, c.w) << c.value;
    EXPECT_EQ(e.Settings.FrameHeight, c.h) << c.value;
  }
  for (const char* bad : {"abc", "0x0", "640x", "-2x4", ""}) {
    EXPECT_EQ(Raised("s", bad), "Incorrect frame size") << bad;
    EXPECT_EQ(e.Settings.FrameWidth, 1920) << bad;
  }
  // The parsed size is stored before the parity check.
  EXPECT_EQ(Raised("s", "641x480"), "Frame size must be a multiple of 2");
  // 641 was stored even though the option raised, so after a parity error the settings hold the
  // odd size.
  EXPECT_EQ(e.Settings.FrameWidth, 641);
  EXPECT_EQ(Raised("s", "640x479"), "Frame size must be a multiple of 2");
  EXPECT_EQ(e.Settings.FrameHeight, 479);
}

// Both W:H and a plain number are read into one float; 4:3 gives 1.333.
TEST_F(EngineTest, AspectRatioFromRatioOrNumber) {
  const struct {
    const char* value;
    float expected;
  } cases[] = {{"4:3", 4.0f / 3}, {"16:9", 16.0f / 9}, {"1.85", 1.85f}, {"2", 2.0f}, {"221:100", 2.21f}};
  for (const auto& c : cases) {
    e.SetOption("aspect", c.value);
    EXPECT_FLOAT_EQ(e.Settings.FrameAspectRatio, c.expected) << c.value;
  }
  // Zero or negative on either side, a non-number, trailing text and empty text are all refused,
  // and the last good 221:100 stays as 2.21.
  for (const char* bad : {"4:0", "4:-3", "-4:3", "-1.85", "-0", "a:3", "0:3", "4:3x", "abc", "0", ""}) {
    EXPECT_EQ(Raised("aspect", bad), "Incorrect aspect ratio specification.") << bad;
    EXPECT_FLOAT_EQ(e.Settings.FrameAspectRatio, 2.21f) << bad;
  }
}

// Valid values are above 0 and at most 255; 255 itself is accepted.
TEST_F(EngineTest, QScaleRange) {
  for (const char* good : {"0.5", "31", "255"}) {
    e.SetOption("qscale", good);
    EXPECT_FLOAT_EQ(e.Settings.VideoQScale, std::stof(good));
  }
  for (const char* bad : {"0", "-1", "255.01", "1000"})
    EXPECT_EQ(Raised("qscale", bad), "qscale must be > 0.0 and <= 255") << bad;
  // Text that is not a number fails before the range check, with the generic float message.
  EXPECT_EQ(Raised("qscale", "high"), "'high' is not a valid floating point value");
  EXPECT_FLOAT_EQ(e.Settings.VideoQScale, 255.0f);
}

// One crop or pad option: its name, the word used in its messages, whether it cuts rows or
// columns, and the field it writes.
struct Band {
  const char* option;
  const char* label;
  bool vertical;
  int32_t EngineSettings::*field;
};

const Band kCropBands[] = {{"croptop", "Top", true, &EngineSettings::CropTop},
                           {"cropbottom", "Bottom", true, &EngineSettings::CropBottom},
                           {"cropleft", "Left", false, &EngineSettings::CropLeft},
                           {"cropright", "Right", false, &EngineSettings::CropRight}};

TEST_F(EngineTest, CropShrinksTheFrameAndChecksTheRemainingSize) {
  for (const Band& b : kCropBands) {
    SCOPED_TRACE(b.option);
    // Each band starts from a fresh 320x240 frame, so cuts made while testing the previous band do
    // not carry over.
    e.ResetSettings();
    e.SetOption("s", "320x240");
    // Top and bottom bands change the height; left and right bands change the width.
    int32_t EngineSettings::*size = b.vertical ? &EngineSettings::FrameHeight : &EngineSettings::FrameWidth;
    const int32_t full = e.Settings.*size;
    const std::string range = std::string(b.vertical ? "Vertical" : "Horizontal") +
                              " crop dimensions are outside the range of the original image.\n"
                              "Remember to crop first and scale second.";

    // A top crop of 10 on 320x240 stores 10 and leaves a height of 240 - 10 = 230.
    e.SetOption(b.option, "10");
    EXPECT_EQ(e.Settings.*b.field, 10);
    EXPECT_EQ(e.Settings.*size, full - 10);

    e.SetOption(b.option, "-4");  // ignored
    // An odd amount is refused before any size check.
    EXPECT_EQ(Raised(b.option, "7"), std::string(b.label) + " crop size must be a multiple of 2");
    // Each crop checks against what earlier crops left.
    EXPECT_EQ(Raised(b.option, std::to_string(full - 10).c_str()), range);
    EXPECT_EQ(Raised(b.option, std::to_string(full).c_str()), range);
    EXPECT_EQ(Raised(b.option, "ten"), "'ten' is not a valid integer value");
    // After all the refusals, both the field and the size still show the first crop.
    EXPECT_EQ(e.Settings.*b.field, 10);
    EXPECT_EQ(e.Settings.*size, full - 10);

    // Cropping full - 12 from the 230 left leaves 2, so each crop subtracts from the current size,
    // not from the original.
    e.SetOption(b.option, std::to_string(full - 12).c_str());
    EXPECT_EQ(e.Settings.*size, 2);
  }
}

// With no frame size yet the size is 0, so any crop, even 0, is out of range and nothing is
// stored.
TEST_F(EngineTest, CropBeforeAnyFrameSizeIsOutOfRange) {
  EXPECT_EQ(Raised("croptop", "2"),
            "Vertical crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second.");
  EXPECT_EQ(e.Settings.CropTop, 0);
  EXPECT_EQ(Raised("cropleft", "0"),  // nothing to remove, but there is no width either
            "Horizontal crop dimensions are outside the range of the original image.\n"
            "Remember to crop first and scale second.");
  EXPECT_EQ(e.Settings.FrameWidth, 0);
}

// Pad options store even, non-negative amounts. -2 is dropped silently, while odd or too-large
// amounts raise, and none of these refusals changes the stored 16.
TEST_F(EngineTest, PadBandsMustBeEven) {
  const Band pads[] = {{"padtop", "Top", true, &EngineSettings::PadTop},
                       {"padbottom", "Bottom", true, &EngineSettings::PadBottom},
                       {"padleft", "Left", false, &EngineSettings::PadLeft},
                       {"padright", "Right", false, &EngineSettings::PadRight}};
  for (const Band& b : pads) {
    SCOPED_TRACE(b.option);
    e.SetOption(b.option, "16");
    EXPECT_EQ(e.Settings.*b.field, 16);
    e.SetOption(b.option, "-2");
    EXPECT_EQ(Raised(b.option, "3"), std::string(b.label) + " pad size must be a multiple of 2");
    EXPECT_EQ(Raised(b.option, "x"), "'x' is not a valid integer value");
    EXPECT_EQ(Raised(b.option, "2147483646"), std::string(b.label) + " pad size is too large");
    EXPECT_EQ(e.Settings.*b.field, 16);
    e.SetOption(b.option, "0");
    EXPECT_EQ(e.Settings.*b.field, 0);
  }
  EXPECT_EQ(e.Settings.FrameWidth, 0);  // padding does not change the frame size
}

TEST_F(EngineTest, PadColorConvertsRgbToYuv) {
  const struct {
    const char* value;
    std::array<int32_t, 3> yuv;
  } cases[] = {{"0", {0, 128, 128}},          {"16777215", {255, 128, 128}},
               {"255", {76, 85, 255}},        {"65280", {150, 43, 21}},
               {"16711680", {29, 255, 107}},  {"8421504", {128, 128, 128}}};
  // The value is one integer. 255, only the low byte set, gives Y 76 and V 255; 65280 gives Y 150;
  // 16711680 gives U 255. Under the BT.601 weights 0.299, 0.587 and 0.114, that reads the low byte
  // as red and the high byte as blue, and gray 8421504 maps to 128, 128, 128.
  for (const auto& c : cases) {
    e.SetOption("padcolor", c.value);
    EXPECT_EQ(e.Settings.PadColor, c.yuv) << c.value;
  }
  EXPECT_EQ(Raised("padcolor", "red"), "'red' is not a valid integer value");
}

TEST_F(EngineTest, CodecTagsAreFourCharactersLowByteFirst) {
  // Four characters pack low byte first: 'x' lands in bits 0 to 7 and 'd' in bits 24 to 31.
  e.SetOption("vtag", "xvid");
  // The split literal stops \xff from taking "abc" as more hex digits. The byte packs as 0xff, not
  // sign-extended, as the unsigned comparison below shows.
  e.SetOption("atag", "\xff" "abc");
  EXPECT_EQ(e.Settings.VideoCodecTag, int32_t('x' | 'v' << 8 | 'i' << 16 | 'd' << 24));
  EXPECT_EQ(static_cast<uint32_t>(e.Settings.AudioCodecTag), 0xff | 'a' << 8 | 'b' << 16 | uint32_t('c') << 24);
  // Lengths 0, 3 and 5 are all refused, and the message names the option's media type.
  for (const char* bad : {"", "abc", "abcde"}) {
    // Any exception type carrying the message will do for the tags.
    auto message = [&](const char* name) {
      try {
        e.SetOption(name, bad);
      } catch (const std::exception& x) {
        return std::string(x.what());
      }
      return std::string("<no exception>");
    };
    EXPECT_EQ(message("vtag"), "video tag parameter must be 4 chars") << bad;
    EXPECT_EQ(message("atag"), "audio tag parameter must be 4 chars") << bad;
  }
  // The refusals leave the earlier xvid tag in place.
  EXPECT_EQ(e.Settings.VideoCodecTag, int32_t('x' | 'v' << 8 | 'i' << 16 | 'd' << 24));
}

// Builds a comma list of count consecutive integers starting at first; Numbers(3, 5) is "5,6,7".
std::string Numbers(int count, int first = 1) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
  return text;
}

TEST(MatrixParsing, ReadsSixtyFourCoefficients) {
  QuantMatrix m = ParseMatrix(Numbers(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(m[i], i + 1) << i;
  // Text after the 64th number is ignored; blanks before a number are allowed.
  m = ParseMatrix(" 8," + Numbers(63, 100) + ",99,junk");
  // m[0] is the 8 read after the leading blank, and m[63] is 100 + 62. The trailing 99 and junk
  // are never read.
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[63], 162);
}

TEST(MatrixParsing, RefusesCoefficientsEncodersCannotDivideBy) {
  // Encoders divide by every coefficient: a missing number, 0 or one above 255 would
  // crash or overflow them.
  const struct {
    std::string text;
    int coeff;
  } cases[] = {{"," + Numbers(63), 0}, {"0," + Numbers(63), 0}, {Numbers(10) + ",256," + Numbers(53), 10}};
  // The coeff in the message is the zero-based slot: an empty first slot and a 0 both report 0,
  // and 256 after ten numbers reports 10.
  for (const auto& c : cases)
    EXPECT_EQ(RaisedBy([&] { ParseMatrix(c.text); }),
              "Syntax error in matrix \"" + c.text + "\" at coeff " + std::to_string(c.coeff));
}

TEST(MatrixParsing, TooFewCoefficientsNameTheFirstMissing) {
  const struct {
    std::string text;
    int coeff;
  } cases[] = {{Numbers(63), 62}, {Numbers(1), 0}, {"", 0}, {Numbers(10) + ";11", 9}};
  // The reported slot is one below the count read: 63 numbers report 62, one number reports 0, and
  // ten numbers before ';' report 9. Empty text reports 0.
  for (const auto& c : cases)
    EXPECT_EQ(RaisedBy([&] { ParseMatrix(c.text); }),
              "Syntax error in matrix \"" + c.text + "\" at coeff " + std::to_string(c.coeff));
}

TEST_F(EngineTest, MatrixOptionsStoreTheirMatrix) {
  e.SetOption("intra_matrix", Numbers(64).c_str());
  e.SetOption("inter_matrix", Numbers(64, 150).c_str());
  ASSERT_TRUE(e.Settings.IntraMatrix && e.Settings.InterMatrix);
  EXPECT_EQ((*e.Settings.IntraMatrix)[10], 11);
  // Numbers(64, 150) runs from 150 to 213, so slot 63 holds 213.
  EXPECT_EQ((*e.Settings.InterMatrix)[63], 213);
  const std::string shortText = Numbers(5);
  EXPECT_EQ(Raised("inter_matrix", shortText.c_str()),
            "Syntax error in matrix \"" + shortText + "\" at coeff 4");
  // A refused matrix leaves the earlier inter matrix in place.
  EXPECT_EQ((*e.Settings.InterMatrix)[63], 213);
}

// --- target presets -------------------------------------------------------------------

struct PresetCase {
  // Expected result of one target preset. A non-null rate is set with r first so the norm can come
  // from it. pixFmt -1 means the preset sets no pixel format, and a bit rate of 0 means the holder
  // keeps its default.
  const char* target;
  const char* rate;  // set with "r" first, or nullptr
  int width, height;
  Rational frameRate;
  int pixFmt;
  const char* videoCodec;
  const char* audioCodec;
  const char* format;
  int sampleRate;
  float aspect;
  int64_t gop;  // on the video holder
  int64_t videoBitRate;
  int64_t audioBitRate;
};

// gtest prints a parameter through PrintTo, so a failing case shows its target and the rate set
// before it.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << '"' << c.target << "\" after r=" << (c.rate ? c.rate : "none"); }

class TargetPresetTest : public EngineTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(TargetPresetTest, AppliesThePreset) {
  const PresetCase& c = GetParam();
  // The holder defaults are read before the preset, so cases with a bit rate of 0 can check that
  // the default is untouched.
  const int64_t defaultVideoBitRate = CodecInt(kVideo, "b");
  const int64_t defaultAudioBitRate = CodecInt(kAudio, "b");
  if (c.rate) e.SetOption("r", c.rate);
  e.SetOption("target", c.target);
  const EngineSettings& s = e.Settings;
  EXPECT_EQ(s.FrameWidth, c.width);
  EXPECT_EQ(s.FrameHeight, c.height);
  EXPECT_EQ(s.FrameRate, c.frameRate);
  EXPECT_EQ(s.FramePixFmt, c.pixFmt);
  EXPECT_EQ(s.VideoCodecName, c.videoCodec);
  EXPECT_EQ(s.AudioCodecName, c.audioCodec);
  ASSERT_NE(s.OutputFormat, nullptr);
  EXPECT_STREQ(s.OutputFormat->name, c.format);
  // The preset leaves no input format set.
  EXPECT_EQ(s.InputFormat, nullptr);
  EXPECT_EQ(s.AudioSampleRate, c.sampleRate);
  EXPECT_EQ(s.AudioChannels, 2);
  EXPECT_FLOAT_EQ(s.FrameAspectRatio, c.aspect);
  EXPECT_EQ(CodecInt(kVideo, "g"), c.gop);
  EXPECT_EQ(CodecInt(kVideo, "b"), c.videoBitRate ? c.videoBitRate : defaultVideoBitRate);
  EXPECT_EQ(CodecInt(kAudio, "b"), c.audioBitRate ? c.audioBitRate : defaultAudioBitRate);
}

// The prefixes pal-, ntsc- and film- pick the norm; a bare type takes the norm from the rate set
// first. PAL cases use a GOP of 15, NTSC and film cases 18, and DV cases 12. The spaces around "
// film-vcd " are ignored.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetPresetTest,
    ::testing::Values(
        PresetCase{"pal-vcd", nullptr, 352, 288, {25, 1}, -1, "mpeg1video", "mp2", "vcd", 44100, 4.0f / 3, 15, 1150000, 224000},
        PresetCase{"ntsc-vcd", nullptr, 352, 240, {30000, 1001}, -1, "mpeg1video", "mp2", "vcd", 44100, 4.0f / 3, 18, 1150000, 224000},
        PresetCase{"ntsc-svcd", nullptr, 480, 480, {30000, 1001}, -1, "mpeg2video", "mp2", "svcd", 44100, 4.0f / 3, 18, 2040000, 224000},
        PresetCase{"pal-dvd", nullptr, 720, 576, {25, 1}, -1, "mpeg2video", "ac3", "dvd", 48000, 16.0f / 9, 15, 6000000, 448000},
        PresetCase{"dvd", "30000/1001", 720, 480, {30000, 1001}, -1, "mpeg2video", "ac3", "dvd", 48000, 16.0f / 9, 18, 6000000, 448000},
        PresetCase{"film-dv", nullptr, 720, 480, {24000, 1001}, AV_PIX_FMT_YUV411P, "", "", "dv", 48000, 0.0f, 12, 0, 0},
        PresetCase{"pal-dv", nullptr, 720, 576, {25, 1}, AV_PIX_FMT_YUV420P, "", "", "dv", 48000, 0.0f, 12, 0, 0},
        PresetCase{"ntsc-dv50", nullptr, 720, 480, {30000, 1001}, AV_PIX_FMT_YUV422P, "", "", "dv", 48000, 0.0f, 12, 0, 0},
        PresetCase{" film-vcd ", nullptr, 352, 240, {24000, 1001}, -1, "mpeg1video", "mp2", "vcd", 44100, 4.0f / 3, 18, 1150000, 224000},
        // A 23.976 input names the NTSC norm, whose rate is 29.97.
        PresetCase{"svcd", "24000/1001", 480, 480, {30000, 1001}, -1, "mpeg2video", "mp2", "svcd", 44100, 4.0f / 3, 18, 2040000, 224000},
        PresetCase{"dvd", "29.97", 720, 480, {30000, 1001}, -1, "mpeg2video", "ac3", "dvd", 48000, 16.0f / 9, 18, 6000000, 448000},
        PresetCase{"vcd", "25", 352, 288, {25, 1}, -1, "mpeg1video", "mp2", "vcd", 44100, 4.0f / 3, 15, 1150000, 224000}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// VCD sets more than the table above: preload 0.44 instead of 0.5, a constant 1150000 rate, a
// 2324-byte packet size and a muxrate passed as a private format option, but no private codec
// option.
TEST_F(EngineTest, VcdPresetSetsRatesPacketsAndPreload) {
  e.SetOption("target", "pal-vcd");
  const EngineSettings& s = e.Settings;
  EXPECT_FLOAT_EQ(s.MuxPreload, 0.44f);
  EXPECT_EQ(CodecInt(kVideo, "maxrate"), 1150000);
  EXPECT_EQ(CodecInt(kVideo, "minrate"), 1150000);
  EXPECT_EQ(CodecInt(kVideo, "bufsize"), 327680);
  EXPECT_EQ(s.FormatOptions->packet_size, 2324u);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(s.PrivateFormatOptions, (Pairs{{"muxrate", "1411200"}}));
  EXPECT_TRUE(s.PrivateCodecOptions.empty());
}

TEST_F(EngineTest, SvcdAndDvdPresetsSetTheirOwnExtras) {
  // svcd raises mono to stereo, adds a scan_offset codec option but no muxrate, and leaves preload
  // at its default.
  e.SetOption("ac", "1");
  e.SetOption("target", "pal-svcd");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(e.Settings.PrivateCodecOptions, (Pairs{{"scan_offset", "1"}}));
  EXPECT_TRUE(e.Settings.PrivateFormatOptions.empty());
  EXPECT_EQ(CodecInt(kVideo, "maxrate"), 2516000);
  EXPECT_EQ(CodecInt(kVideo, "minrate"), 0);
  EXPECT_EQ(CodecInt(kVideo, "bufsize"), 1835008);
  EXPECT_EQ(e.Settings.AudioChannels, 2);
  EXPECT_FLOAT_EQ(e.Settings.MuxPreload, 0.5f);

  // After a fresh reset, six channels and an aspect are given before ntsc-dvd, and both survive
  // the preset.
  e.ResetSettings();
  e.SetOption("ac", "6");
  e.SetOption("aspect", "2.35");
  e.SetOption("target", "ntsc-dvd");
  EXPECT_EQ(e.Settings.AudioChannels, 6);                 // only mono is raised to stereo
  EXPECT_FLOAT_EQ(e.Settings.FrameAspectRatio, 2.35f);  // an aspect given earlier stays
  EXPECT_EQ(e.Settings.FormatOptions->packet_size, 2048u);
  EXPECT_EQ(e.Settings.PrivateFormatOptions, (Pairs{{"muxrate", "10080000"}}));
  EXPECT_EQ(CodecInt(kVideo, "maxrate"), 9000000);

  e.ResetSettings();
  e.SetOption("ac", "6");
  e.SetOption("target", "pal-vcd");
  EXPECT_EQ(e.Settings.AudioChannels, 2);  // vcd is always stereo
}

// With a rate of 30000/1001 and no prefix, the norm and the aspect are chosen and logged at level
// 1: dvd picks 16:9 and svcd picks 4:3.
TEST_F(EngineTest, TargetDetectsTheNormFromTheFrameRateAndLogs) {
  CaptureLog();
  e.SetOption("r", "30000/1001");
  e.SetOption("target", "dvd");
  EXPECT_TRUE(Logged(1, "Assuming NTSC for target."));
  EXPECT_TRUE(Logged(1, "Assuming 16:9 for aspect ratio"));
  EXPECT_EQ(e.Settings.FrameHeight, 480);

  // log holds the captured lines; clearing it keeps the second run's checks apart from the first.
  log.clear();
  e.ResetSettings();
  e.SetOption("r", "25");
  e.SetOption("target", "svcd");
  EXPECT_TRUE(Logged(1, "Assuming PAL for target."));
  EXPECT_TRUE(Logged(1, "Assuming 4:3 for aspect ratio"));
  EXPECT_EQ(e.Settings.FrameHeight, 576);
}

// A rate of 30 matches no norm, so the third SetTarget argument decides. film keeps NTSC's 240
// rows but uses 24000/1001, and auto ends at PAL.
TEST_F(EngineTest, TargetFallsBackWhenTheRateNamesNoNorm) {
  const struct {
    const char* fallback;
    int height;
    Rational rate;
    const char* line;
  } cases[] = {{"ntsc", 240, {30000, 1001}, "Assuming NTSC for target."},
               {"film", 240, {24000, 1001}, "Assuming NTSC for target."},
               {"pal", 288, {25, 1}, "Assuming PAL for target."},
               {"auto", 288, {25, 1}, "Assuming PAL for target."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fallback);
    e.ResetSettings();
    CaptureLog();
    log.clear();
    e.SetOption("r", "30");
    e.SetTarget("vcd", "auto", c.fallback);
    EXPECT_EQ(e.Settings.FrameHeight, c.height);
    EXPECT_EQ(e.Settings.FrameRate, c.rate);
    EXPECT_TRUE(Logged(1, c.line));
  }
  // The option always falls back to NTSC.
  e.ResetSettings();
  log.clear();
  e.SetOption("r", "30");
  // Through the option the fallback is NTSC, so a rate of 30 gives 240 rows.
  e.SetOption("target", "vcd");
  EXPECT_TRUE(Logged(1, "Assuming NTSC for target."));
  EXPECT_EQ(e.Settings.FrameHeight, 240);
}

// At v 0 the norm line is not written, yet the preset is still applied.
TEST_F(EngineTest, TargetNormLineNeedsVerbose) {
  CaptureLog();
  e.SetOption("v", "0");
  e.SetOption("r", "25");
  e.SetOption("target", "vcd");
  EXPECT_FALSE(Logged(1, "Assuming PAL for target."));
  EXPECT_EQ(e.Settings.FrameHeight, 288);
}

TEST_F(EngineTest, TargetWithoutFrameRateOrWithUnknownTypeFails) {
  // With no rate set and no prefix the norm cannot be chosen, so the call fails on the rate and
  // sets neither a size nor an output format.
  CaptureLog();
  EXPECT_EQ(Raised("target", "vcd"), "frame_rate is invalid.");
  EXPECT_EQ(Raised("target", "xyz"), "frame_rate is invalid.");  // the norm comes first
  EXPECT_EQ(e.Settings.FrameWidth, 0);
  EXPECT_EQ(e.Settings.OutputFormat, nullptr);

  // With an explicit norm the type is checked: xyz and an empty type are refused.
  EXPECT_EQ(Raised("target", "pal-xyz"), "Unknown target type");
  EXPECT_EQ(Raised("target", "ntsc-"), "Unknown target type");
  e.SetOption("r", "25");
  log.clear();
  // Type names are matched as written: VCD is refused after the norm line has been logged, and no
  // preset field is set.
  EXPECT_EQ(Raised("target", "VCD"), "Unknown target type");
  EXPECT_TRUE(Logged(1, "Assuming PAL for target."));
  EXPECT_EQ(e.Settings.FrameWidth, 0);
  EXPECT_EQ(e.Settings.VideoCodecName, "");
}

}  // namespace
}  // namespace velmora::test
