// Engine options given to velmora-cli with --option, read back from what the program
// writes: an option either does what it says, fails the file with a message that says
// why, or is refused before anything starts. None is taken and then ignored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "support/media_environment.h"
#include "support/media_info.h"

namespace fs = std::filesystem;
using namespace velmora;
using test::MediaInfo;
using test::Result;
using test::StreamInfo;

namespace {

class EngineOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velmora-options-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_CLI);
    return test::Wait(test::Spawn(dir, args), dir, std::chrono::seconds(120), "velmora-cli");
  }

  // A 640x480 MPEG-4 + MP3 AVI of two seconds made for the test; fps "25" or "30000/1001".
  std::string Clip(const std::string& fps) {
    std::string tag = fps;
    std::replace(tag.begin(), tag.end(), '/', '-');
    const fs::path folder = dir / ("gen-" + tag);
    if (!fs::exists(folder / "mpeg4_mp3.avi")) {
      const std::string command = std::string(VELMORA_MAKE_FIXTURES) + " '" + folder.string() +
                                  "' mpeg4_mp3.avi --duration 2 --size 640x480 --fps " + fps + " >/dev/null";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return (folder / "mpeg4_mp3.avi").string();
  }

  // The files a run left in folder (none when it does not exist).
  static std::vector<fs::path> Files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
  }

  fs::path dir;
};

const StreamInfo& Video(const MediaInfo& info) {
  static const StreamInfo none;
  const StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
  EXPECT_NE(v, nullptr) << "no video stream";
  return v ? *v : none;
}

const StreamInfo& Audio(const MediaInfo& info) {
  static const StreamInfo none;
  const StreamInfo* a = info.First(AVMEDIA_TYPE_AUDIO);
  EXPECT_NE(a, nullptr) << "no audio stream";
  return a ? *a : none;
}

// The shape a player shows: width times the sample aspect (square when none) over height.
double DisplayAspect(const StreamInfo& v) {
  return v.width * (v.sampleAspect > 0 ? v.sampleAspect : 1.0) / v.height;
}

// One run of the program on a two-second clip. Exit 0 writes one output, read back by
// check; 1 fails the file with message and leaves no file behind.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;  // before the input
  const char* fps;                // the clip's rate
  int exit;
  const char* message;  // in the error output; empty: none asked for
  std::function<void(const MediaInfo&)> check;
};

TEST_F(EngineOptionsTest, OptionsDoWhatTheySayOrFailTheFileSayingWhy) {
  const OptionCase cases[] = {
      // Passthrough: every picture once, at its own time, on a clock that can hold it.
      {"vsync=0 at the input's rate", {"-r", "auto", "--option", "vsync=0"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).packets, 50);
         EXPECT_NEAR(Video(info).frameRate, 25.0, 0.01);
         EXPECT_NEAR(Video(info).Duration(), 2.0, 0.05);
         EXPECT_NEAR(Video(info).end, Audio(info).end, 0.1) << "no slow motion";
       }},
      {"vsync=0 at another rate", {"--option", "vsync=0"}, "25", 1,
       "vsync=0 keeps each picture at its own time, but the 25.000 pictures a second of input stream #0.0 do not "
       "fall on the 15.000 a second of output stream #0.0",
       nullptr},
      // A copied stream keeps its own pictures whatever the size box says.
      {"vcodec=copy into MP4", {"-p", "4", "--option", "vcodec=copy"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).codec, "mpeg4");
         EXPECT_EQ(Video(info).width, 640);
         EXPECT_EQ(Video(info).height, 480);
         EXPECT_NEAR(DisplayAspect(Video(info)), 4.0 / 3, 0.01);
         EXPECT_EQ(Video(info).packets, 50);
       }},
      {"vcodec=copy into 3GP", {"--option", "vcodec=copy"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).width, 640);
         EXPECT_NEAR(DisplayAspect(Video(info)), 4.0 / 3, 0.01);
       }},
      {"acodec=copy into MP4", {"-p", "4", "--option", "acodec=copy"}, "25", 0, "",
       [](const MediaInfo& info) { EXPECT_EQ(Audio(info).codec, "mp3"); }},
      {"acodec=copy into 3GP", {"--option", "acodec=copy"}, "25", 1,
       "The 3gp format cannot hold the copied mp3 stream (input stream #0.1)", nullptr},
      // An aspect asked for is the shape the pictures are shown with.
      {"aspect=16:9", {"--option", "aspect=16:9"}, "25", 0, "",
       [](const MediaInfo& info) { EXPECT_NEAR(DisplayAspect(Video(info)), 16.0 / 9, 0.01); }},
      // What is left to convert.
      {"ss beyond the end", {"--option", "ss=99999"}, "25", 1,
       "The start time (ss) of 99999.000 s is at or beyond the input's end at 2.0", nullptr},
      {"vframes=0", {"--option", "vframes=0"}, "25", 1, "Nothing is left to convert: vframes=0 allows no picture",
       nullptr},
      {"ss within the input", {"--option", "ss=1"}, "25", 0, "",
       [](const MediaInfo& info) { EXPECT_NEAR(Video(info).Duration(), 1.0, 0.1); }},
      // Options given win over the profile's values for the same field.
      {"s, r and vcodec", {"--option", "s=352x288", "--option", "r=10", "--option", "vcodec=h263"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).codec, "h263");
         EXPECT_EQ(Video(info).width, 352);
         EXPECT_EQ(Video(info).height, 288);
         EXPECT_NEAR(Video(info).frameRate, 10.0, 0.01);
       }},
      {"ab, ar and ac", {"--option", "ab=48000", "--option", "ar=22050", "--option", "ac=1"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Audio(info).sampleRate, 22050);
         EXPECT_EQ(Audio(info).channels, 1);
         EXPECT_NEAR(Audio(info).bytes * 8 / Audio(info).Duration(), 48000, 6000);
       }},
      // Options that act while the input is opened reach the input.
      {"itsoffset=2", {"--option", "itsoffset=2"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_NEAR(Audio(info).start, 2.0, 0.05);
         EXPECT_NEAR(Video(info).end, 4.0, 0.1);
       }},
      {"itsscale=0:2", {"--option", "itsscale=0:2"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_NEAR(Video(info).Duration(), 4.0, 0.1);
         EXPECT_NEAR(Audio(info).Duration(), 2.0, 0.1);
       }},
      {"loop_input on a file that cannot loop", {"--option", "loop_input=1"}, "25", 1,
       "loop_input: the avi reader cannot loop its input", nullptr},
      // Targets take the norm from the input and keep the profile's container.
      {"target=vcd, 25 fps", {"-p", "4", "--option", "target=vcd"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).codec, "mpeg1video");
         EXPECT_EQ(Video(info).width, 352);
         EXPECT_EQ(Video(info).height, 288);
         EXPECT_NEAR(Video(info).frameRate, 25.0, 0.01);
         EXPECT_EQ(Audio(info).sampleRate, 44100);
         EXPECT_EQ(Audio(info).channels, 2);
       }},
      {"target=vcd, 29.97 fps", {"-p", "4", "--option", "target=vcd"}, "30000/1001", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).width, 352);
         EXPECT_EQ(Video(info).height, 240);
         EXPECT_NEAR(Video(info).frameRate, 29.97, 0.01);
         EXPECT_NEAR(Video(info).Duration(), 2.0, 0.05);
       }},
      {"target=dvd, 25 fps", {"-p", "4", "--option", "target=dvd"}, "25", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).codec, "mpeg2video");
         EXPECT_EQ(Video(info).width, 720);
         EXPECT_EQ(Video(info).height, 576);
         EXPECT_NEAR(Video(info).frameRate, 25.0, 0.01);
         EXPECT_EQ(Audio(info).codec, "ac3");
         EXPECT_EQ(Audio(info).sampleRate, 48000);
       }},
      {"target=dvd, 29.97 fps", {"-p", "4", "--option", "target=dvd"}, "30000/1001", 0, "",
       [](const MediaInfo& info) {
         EXPECT_EQ(Video(info).width, 720);
         EXPECT_EQ(Video(info).height, 480);
         EXPECT_NEAR(Video(info).frameRate, 29.97, 0.01);
       }},
      {"target=vcd in 3GP, 25 fps", {"--option", "target=vcd"}, "25", 1,
       "The 3gp format cannot hold mpeg1video", nullptr},
      {"target=dvd in 3GP, 29.97 fps", {"--option", "target=dvd"}, "30000/1001", 1,
       "The 3gp format cannot hold mpeg2video", nullptr},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    std::vector<std::string> args = {"-q", "-o", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Clip(c.fps));
    const Result r = Run(args);
    EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
    if (*c.message) {
      EXPECT_NE(r.Err.find(c.message), std::string::npos) << r.Err;
    }
    const std::vector<fs::path> files = Files(out);
    if (c.exit != 0) {
      EXPECT_TRUE(files.empty()) << files.front();
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    const MediaInfo info = test::ReadMediaInfo(files.front().string());
    ASSERT_EQ(info.error, "");
    c.check(info);
  }
}

// Read from the input at its own pace: two seconds of media take two seconds.
TEST_F(EngineOptionsTest, ReadingAtTheInputsPaceReachesTheInput) {
  const std::string clip = Clip("25");
  const auto started = std::chrono::steady_clock::now();
  const Result r = Run({"-q", "-o", (dir / "out").string(), "--option", "re=1", clip});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_GE(seconds, 1.8);
}

// Values the engine cannot apply, or that would have no effect or no meaning, are usage
// errors: exit 2 before anything starts, the option named, no output folder made.
TEST_F(EngineOptionsTest, BadValuesAreUsageErrorsThatLeaveNothing) {
  const std::pair<const char*, const char*> cases[] = {
      // Values the option layer refuses.
      {"qscale=0", "qscale must be > 0.0 and <= 255"},
      {"qscale=256", "qscale must be > 0.0 and <= 255"},
      {"qscale=x", "'x' is not a valid floating point value"},
      {"g=many", "Invalid value \"many\" for option \"g\""},
      {"b=fast", "Invalid value \"fast\" for option \"b\""},
      {"ab=fast", "Invalid value \"fast\" for option \"ab\""},
      {"maxrate=x", "Invalid value \"x\" for option \"maxrate\""},
      {"r=0", "Incorrect frame rate"},
      {"r=fast", "Incorrect frame rate"},
      {"s=17x9", "Frame size must be a multiple of 2"},
      {"s=big", "Incorrect frame size"},
      {"aspect=0", "Incorrect aspect ratio specification."},
      {"aspect=4:0", "Incorrect aspect ratio specification."},
      {"aspect=-4:3", "Incorrect aspect ratio specification."},
      {"pass=3", "pass number can be only 1 or 2"},
      {"threads=-1", "Invalid value \"-1\" for option \"threads\""},
      {"threads=65", "Invalid value \"65\" for option \"threads\""},
      {"croptop=7", "Top crop size must be a multiple of 2"},
      {"padright=5", "Right pad size must be a multiple of 2"},
      {"vtag=abc", "video tag parameter must be 4 chars"},
      {"atag=abcde", "audio tag parameter must be 4 chars"},
      {"intra_matrix=1,2", "Syntax error in matrix \"1,2\" at coeff 1"},
      {"target=xyz", "Unknown target type"},
      {"t=abc", "Invalid duration specification for t: abc"},
      {"ss=abc", "Invalid duration specification for ss: abc"},
      {"itsoffset=abc", "Invalid duration specification for itsoffset: abc"},
      {"itsscale=20:1", "stream index over MAX_STREAMS(20)"},
      {"vsync=x", "'x' is not a valid integer value"},
      {"ac=x", "'x' is not a valid integer value"},
      {"vframes=x", "'x' is not a valid integer value"},
      {"f=nosuch", "Unknown input or output format: nosuch"},
      {"vbsf=nosuch", "Unknown bitstream filter nosuch"},
      {"timestamp=xx", "Invalid date specification for timestamp: xx"},
      {"sws_flags=x", "Invalid value \"x\" for option \"sws_flags\""},
      // Taken by the option layer, but without effect or meaning.
      {"t=-3", "the duration must be at least 1 ms"},
      {"t=0", "the duration must be at least 1 ms"},
      {"ss=-2", "a start time cannot be negative"},
      {"muxdelay=-1", "a time cannot be negative"},
      {"vcodec=nosuch", "Unknown encoder 'nosuch'"},
      {"acodec=h263", "Invalid encoder type 'h263'"},
      {"pix_fmt=nosuch", "unknown pixel format 'nosuch'"},
      {"vc=1", "'vc' is an input option of capture devices: it has no effect on files"},
      {"tvstd=pal", "'tvstd' is an input option of capture devices: it has no effect on files"},
  };
  const std::string clip = test::Fixture("mpeg4_mp3.avi");
  for (const auto& [option, message] : cases) {
    SCOPED_TRACE(option);
    const Result r = Run({"--option", option, "-o", (dir / "new" / "sub").string(), clip});
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(std::string("Invalid --option ") + option + ": " + message), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "new"));
  }
  // A name no engine has.
  const Result r = Run({"--option", "nosuchoption=1", "-o", (dir / "new").string(), clip});
  EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Unknown option 'nosuchoption' in --option nosuchoption=1"), std::string::npos) << r.Err;
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// With -v the option layer's own lines are in the log, and a default conversion of
// any profile logs no warning of the encoders about its rate settings.
TEST_F(EngineOptionsTest, TheOptionLayersLinesReachTheLog) {
  const std::string clip = Clip("25");
  const Result r = Run({"-v", "-o", (dir / "out").string(), "--option", "y", "--option", "ab=64", "--option",
                        "pix_fmt=list", clip});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  for (const char* line : {"Do nothing: option - y\n",
                           "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s\n",
                           "\nyuv420p "}) {
    EXPECT_NE(r.Err.find(line), std::string::npos) << line << r.Err;
  }
  for (const char* profile : {"0", "1", "2", "3", "4"}) {
    SCOPED_TRACE(profile);
    const Result p = Run({"-v", "-y", "-p", profile, "-o", (dir / "out").string(), clip});
    EXPECT_EQ(p.Exit, 0) << p.Out << p.Err;
    EXPECT_EQ(p.Err.find("impossible bitrate constraints"), std::string::npos) << p.Err;
  }
}

}  // namespace
