// Options the engine hands to the media libraries' own option tables, and copying
// them from the holders to real codec and format contexts.
#include <optional>

#include "engine/engine_test_util.h"

namespace velmora::test {
namespace {

// The warning is compared character for character.
const char* const kBitrateWarning =
    "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";

TEST_F(EngineTest, CodecOptionGoesToEveryHolderOfAMatchingType) {
  // The name "g" goes through SetOption and ends up in the codec holders.
  e.SetOption("g", "250");
  EXPECT_EQ(CodecInt(kVideo, "g"), 250);
  // "g" is a video option: data and attachment holders take every option, audio and
  // subtitle holders only their own type's.
  EXPECT_EQ(CodecInt(kData, "g"), 250);
  EXPECT_EQ(CodecInt(kAttachment, "g"), 250);
  // 12 is the holders' default for "g", so audio and subtitle were left alone.
  EXPECT_EQ(CodecInt(kAudio, "g"), 12);
  EXPECT_EQ(CodecInt(kSubtitle, "g"), 12);
  // OptNames records the name once per accepted call; repeats are kept, as the second call shows.
  EXPECT_EQ(e.Settings.OptNames, std::vector<std::string>{"g"});
  // A non-debug option leaves Verbose at 1, unlike the debug options below.
  EXPECT_EQ(e.Settings.Verbose, 1);

  EXPECT_TRUE(e.SetGenericOptionInt("g", 300));
  EXPECT_EQ(CodecInt(kVideo, "g"), 300);
  EXPECT_EQ(e.Settings.OptNames, (std::vector<std::string>{"g", "g"}));
}

TEST_F(EngineTest, GenericOptionTrimsNameAndValue) {
  // Spaces, tabs, CR and LF are trimmed from both name and value before lookup.
  EXPECT_TRUE(e.SetGenericOption(" \tg\r\n", "  250 "));
  EXPECT_EQ(CodecInt(kVideo, "g"), 250);
  EXPECT_EQ(e.Settings.OptNames, std::vector<std::string>{"g"});
  // A name or value that is empty, blank after trimming or null returns false and records nothing.
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"g", ""}, {"g", " \t"}, {"", "1"}, {"  ", "1"}, {"g", nullptr}, {nullptr, "1"}})
    EXPECT_FALSE(e.SetGenericOption(name, value));
  EXPECT_EQ(e.Settings.OptNames.size(), 1u);
}

TEST_F(EngineTest, FormatAndScalerOptionsGoToTheirHolders) {
  // Options unknown to the codec tables but known to the format or scaler tables go to those
  // holders.
  EXPECT_TRUE(e.SetGenericOption("probesize", "1000000"));
  EXPECT_EQ(e.Settings.FormatOptions->probesize, 1000000);
  EXPECT_TRUE(e.SetGenericOption("sws_flags", "bilinear"));
  int64_t flags = 0;
  lav::av_opt_get_int(e.Settings.ScalerOptions.get(), "sws_flags", 0, &flags);
  EXPECT_EQ(flags, SWS_BILINEAR);
  EXPECT_EQ(e.Settings.OptNames, (std::vector<std::string>{"probesize", "sws_flags"}));
}

TEST_F(EngineTest, TypePrefixAppliesTheRestOfTheNameToThatHolder) {
  const struct {
    const char* name;
    int slot;
    const char* option;
  } cases[] = {{"vbt", kVideo, "bt"}, {"abt", kAudio, "bt"}, {"vb", kVideo, "b"}, {"sb", kSubtitle, "b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e.ResetSettings();
    // The other holder (audio for video cases, video otherwise) is read before and after, to show
    // that only one holder changed.
    const int64_t untouched = CodecInt(c.slot == kVideo ? kAudio : kVideo, c.option);
    EXPECT_TRUE(e.SetGenericOption(c.name, "777777"));
    EXPECT_EQ(CodecInt(c.slot, c.option), 777777);
    EXPECT_EQ(CodecInt(c.slot == kVideo ? kAudio : kVideo, c.option), untouched);
    EXPECT_EQ(e.Settings.OptNames, std::vector<std::string>{c.option});
  }
}

TEST_F(EngineTest, NamesNobodyKnowsAreSilent) {
  // "a" and "gop" are no options in any table, so they return false without raising. An unknown
  // name also passes through SetOption without an exception.
  for (const char* name : {"nosuchoption", "vnosuchoption", "xyz", "a", "gop"})
    EXPECT_FALSE(e.SetGenericOption(name, "1")) << name;
  EXPECT_NO_THROW(e.SetOption("nosuchoption", "1"));
  EXPECT_TRUE(e.Settings.OptNames.empty());
  EXPECT_TRUE(e.Settings.PrivateCodecOptions.empty());
  EXPECT_TRUE(e.Settings.PrivateFormatOptions.empty());
}

TEST_F(EngineTest, KnownOptionWithRefusedValueRaises) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {{"g", "abc"}, {"probesize", "lots"}, {"ab", "fast"}, {"b", "-5"}};
  for (const auto& c : cases)
    EXPECT_EQ(Raised(c.name, c.value),
              std::string("Invalid value \"") + c.value + "\" for option \"" + c.name + "\"");
  // The refused value left "g" at its default of 12 and recorded no name.
  EXPECT_EQ(CodecInt(kVideo, "g"), 12);
  EXPECT_TRUE(e.Settings.OptNames.empty());
}

TEST_F(EngineTest, PrivateOptionsAreKeptForTheirCodecOrMuxer) {
  // Options private to a muxer or a codec are kept as name and value pairs, in call order, and are
  // not added to OptNames.
  EXPECT_TRUE(e.SetGenericOption("movflags", "faststart"));
  EXPECT_TRUE(e.SetGenericOption("muxrate", "1411200"));
  EXPECT_TRUE(e.SetGenericOption("scan_offset", "1"));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(e.Settings.PrivateFormatOptions, (Pairs{{"movflags", "faststart"}, {"muxrate", "1411200"}}));
  EXPECT_EQ(e.Settings.PrivateCodecOptions, (Pairs{{"scan_offset", "1"}}));
  EXPECT_TRUE(e.Settings.OptNames.empty());
}

// libx264 has a "profile" of its own, taking names ("high") the common "profile" does not
// know: such a value is kept for the codec that has it, which judges it when it opens.
TEST_F(EngineTest, ValueOnlyACodecsOwnOptionTakesIsKeptForIt) {
  // The test is skipped when libx264 is not available.
  if (!lav::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "the media libraries have no libx264";
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_TRUE(e.SetGenericOption("profile", "high"));
  EXPECT_EQ(e.Settings.PrivateCodecOptions, (Pairs{{"profile", "high"}}));
  EXPECT_TRUE(e.Settings.OptNames.empty());
  // A value the common option takes stays with it.
  EXPECT_TRUE(e.SetGenericOption("profile", "main10"));
  EXPECT_EQ(e.Settings.OptNames, std::vector<std::string>{"profile"});
  EXPECT_EQ(e.Settings.PrivateCodecOptions.size(), 1u);
}

TEST_F(EngineTest, DebugOptionRaisesTheLogLevel) {
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"debug", "pict"}, {"fdebug", "ts"}}) {
    SCOPED_TRACE(name);
    e.ResetSettings();
    // The levels are lowered again on each pass, since the previous pass raised them; the
    // fixture's destructor restores the originals.
    lav::av_log_set_level(AV_LOG_INFO);
    medialib::CurrentLogLevel = 1;
    EXPECT_TRUE(e.SetGenericOption(name, value));
    EXPECT_EQ(e.Settings.Verbose, 2);
    EXPECT_EQ(medialib::CurrentLogLevel, 2);
    // A debug option raises both the engine's level and the library's level to debug.
    EXPECT_EQ(lav::av_log_get_level(), AV_LOG_DEBUG);
  }
}

TEST_F(EngineTest, LowBitRateWarnsOnlyWithAReceiver) {
  // Without a receiver the value is stored as given and no warning can be seen.
  e.SetOption("ab", "64");
  EXPECT_EQ(CodecInt(kAudio, "b"), 64);

  CaptureLog();
  const struct {
    const char* name;
    const char* value;
    int slot;
    bool warns;
  } cases[] = {{"ab", "64", kAudio, true},   {"b", "999", kVideo, true},
               {"vb", "500", kVideo, true},  {"ab", "128000", kAudio, false},
               {"b", "1000", kVideo, false}, {"vb", "64k", kVideo, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    log.clear();
    e.SetOption(c.name, c.value);
    EXPECT_EQ(Logged(1, kBitrateWarning), c.warns);
  }
  // 64000 comes from the last case, "vb" set to "64k".
  EXPECT_EQ(CodecInt(kVideo, "b"), 64000);
  // "b" or "ab" without a value is no option at all.
  log.clear();
  // An empty or null value logs nothing.
  e.SetOption("b", "");
  e.SetOption("ab", nullptr);
  EXPECT_TRUE(log.empty());
}

// ApplyOptNames copies an applied option only when its descriptor has every bit asked for.
struct CopyCase {
  const char* label;
  int sourceSlot;
  // The AV_OPT_FLAG bits an option's descriptor must all carry to be copied.
  int flags;
  std::optional<int64_t> g, lowres, bitRate;  // nullopt: the target keeps its default
};

// Test names and failure messages show only the case label.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.label; }

class ApplyOptNamesTest : public EngineTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ApplyOptNamesTest, CopiesOnlyOptionsWhoseFlagsMatch) {
  const CopyCase& c = GetParam();
  e.SetOption("g", "250");                // video, encoding
  e.SetOption("lowres", "1");             // video and audio, decoding
  e.SetOption("ab", "96000");             // the library's audio alias of "b", encoding
  e.SetOption("probesize", "1000000");    // not a codec option: skipped
  ASSERT_EQ(e.Settings.OptNames, (std::vector<std::string>{"g", "lowres", "ab", "probesize"}));

  // fresh is never written to and supplies the defaults that a nullopt expectation compares
  // against.
  medialib::CodecContextPtr fresh(lav::avcodec_alloc_context3(nullptr));
  medialib::CodecContextPtr target(lav::avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(fresh && target);
  // Options are copied from one source holder, filtered by the case's flag mask.
  e.ApplyOptNames(target.get(), e.Settings.CodecOptions[c.sourceSlot].get(), c.flags);

  auto value = [](AVCodecContext* ctx, const char* name) {
    int64_t v = -1;
    lav::av_opt_get_int(ctx, name, 0, &v);
    return v;
  };
  // value_or falls back to the fresh context's default when the case expects no copy.
  EXPECT_EQ(value(target.get(), "g"), c.g.value_or(value(fresh.get(), "g")));
  EXPECT_EQ(value(target.get(), "lowres"), c.lowres.value_or(value(fresh.get(), "lowres")));
  EXPECT_EQ(value(target.get(), "b"), c.bitRate.value_or(value(fresh.get(), "b")));
}

// AnyVideo copies both "g" and "lowres" because it demands only the video bit. SubtitleEncoder
// copies none of the three. AudioEncoder receives "b" at 96000 through the "ab" alias.
INSTANTIATE_TEST_SUITE_P(
    Flags, ApplyOptNamesTest,
    ::testing::Values(CopyCase{"VideoEncoder", kVideo, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM, 250, {}, {}},
                      CopyCase{"VideoDecoder", kVideo, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM, {}, 1, {}},
                      CopyCase{"AnyVideo", kVideo, AV_OPT_FLAG_VIDEO_PARAM, 250, 1, {}},
                      CopyCase{"AudioEncoder", kAudio, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM, {}, {}, 96000},
                      CopyCase{"AudioDecoder", kAudio, AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM, {}, 1, {}},
                      CopyCase{"SubtitleEncoder", kSubtitle, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EngineTest, ApplyOptNamesToFormatContexts) {
  e.SetOption("probesize", "1000000");  // demuxing only
  e.SetOption("g", "250");              // not a format option: skipped
  medialib::FormatContextPtr input(lav::avformat_alloc_context());
  medialib::FormatContextPtr output(lav::avformat_alloc_context());
  // The default is read before applying, so the output can be compared with it.
  const int64_t defaultProbe = input->probesize;
  e.ApplyOptNames(input.get(), e.Settings.FormatOptions.get(), AV_OPT_FLAG_DECODING_PARAM);
  e.ApplyOptNames(output.get(), e.Settings.FormatOptions.get(), AV_OPT_FLAG_ENCODING_PARAM);
  EXPECT_EQ(input->probesize, 1000000);
  // probesize carries only the decoding bit, so the output context keeps its default.
  EXPECT_EQ(output->probesize, defaultProbe);
}

TEST_F(EngineTest, ApplyOptNamesCarriesFlagOptionsAsText) {
  // The "+" syntax turns on several bits at once; both must arrive on the target, which shows flag
  // options are copied as text and parsed there.
  e.SetOption("flags", "+global_header+qscale");
  medialib::CodecContextPtr target(lav::avcodec_alloc_context3(nullptr));
  e.ApplyOptNames(target.get(), e.Settings.CodecOptions[kVideo].get(),
                  AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
  EXPECT_EQ(target->flags & (AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_QSCALE),
            AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_QSCALE);
}

}  // namespace
}  // namespace velmora::test
