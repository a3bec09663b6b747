// velmora-cli as a user runs it: the built program on generated media in a temporary
// folder, its exit codes, its plain output and the files it leaves behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/child_process.h"
#include "converter/av_probe.h"
#include "medialib/functions.h"
#include "support/media_environment.h"
#include "support/media_info.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

using test::ReadAll;
using test::Result;

class CliTest : public ::testing::Test {
 protected:
  // The program started in the test's folder, HOME there too (child_process.h).
  pid_t Spawn(const std::vector<std::string>& args, rlim_t fileLimit = 0) {
    std::vector<std::string> argv{VELMORA_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::Spawn(dir, argv, {fileLimit, true, {}});
  }
  Result Wait(pid_t pid) { return test::Wait(pid, dir, std::chrono::seconds(120), "velmora-cli"); }
  Result Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

  // A longer clip made for this test.
  std::string Generate(const std::string& name, const std::string& duration, const std::string& size,
                       const std::string& more = "") {
    std::string command = std::string(VELMORA_MAKE_FIXTURES) + " '" + (dir / "gen").string() + "' " + name +
                          " --duration " + duration + " --size " + size + " " + more + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return (dir / "gen" / name).string();
  }

  test::ScratchDir scratch{"cli"};
  const fs::path dir = scratch.path();
};

// What a finished output must look like: readable, with its streams and a duration.
struct OutputFacts {
  AVCodecID Video = AV_CODEC_ID_NONE, Audio = AV_CODEC_ID_NONE;
  int Width = 0, Channels = 0, SampleRate = 0;
  int64_t DurationUs = -1;
};

::testing::AssertionResult Readable(const fs::path& path, OutputFacts* facts = nullptr) {
  TAVProbe probe;
  if (!probe.Open(path.string())) return ::testing::AssertionFailure() << path << ": " << probe.LastError;
  OutputFacts f;
  f.DurationUs = probe.GetFormatInfo().Duration;
  if (probe.VideoStreamCount != 1 || probe.AudioStreamCount != 1)
    return ::testing::AssertionFailure() << path << ": " << probe.VideoStreamCount << " video, "
                                         << probe.AudioStreamCount << " audio streams";
  if (f.DurationUs <= 0) return ::testing::AssertionFailure() << path << ": no duration";
  const AVCodecParameters* v = probe.FormatContext->streams[probe.FirstVideoStream]->codecpar;
  const AVCodecParameters* a = probe.FormatContext->streams[probe.FirstAudioStream]->codecpar;
  f.Video = v->codec_id;
  f.Width = v->width;
  f.Audio = a->codec_id;
  f.Channels = a->ch_layout.nb_channels;
  f.SampleRate = a->sample_rate;
  if (facts) *facts = f;
  return ::testing::AssertionSuccess();
}

// No half-written or empty file is left in the folder.
void ExpectNoLeftovers(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    EXPECT_GT(entry.file_size(), 0u) << entry.path();
  }
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(CliTest, EveryProfileWritesAPlayableFile) {
  struct Case {
    const char* profile;
    const char* ext;
    AVCodecID video, audio;
    int channels, rate;
  };
  const Case cases[] = {
      {"0", ".3gp", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 2, 32000},
      {"1", ".3gp", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, 1, 8000},
      {"2", ".3g2", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 2, 32000},
      {"3", ".3g2", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, 1, 8000},
      {"4", ".mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 2, 32000},
      {"3gp-h263-amr", ".3gp", AV_CODEC_ID_H263, AV_CODEC_ID_AMR_NB, 1, 8000},
      {"mp4-mpeg4-aac", ".mp4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 2, 32000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string out = (dir / ("p-" + std::string(c.profile))).string();
    Result r = Run({"-q", "-p", c.profile, "-o", out, test::Fixture("mpeg4_mp3.avi")});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    OutputFacts f;
    ASSERT_TRUE(Readable(fs::path(out) / (std::string("mpeg4_mp3") + c.ext), &f));
    EXPECT_EQ(f.Video, c.video);
    EXPECT_EQ(f.Width, 176);
    EXPECT_EQ(f.Audio, c.audio);
    EXPECT_EQ(f.Channels, c.channels);
    EXPECT_EQ(f.SampleRate, c.rate);
    ExpectNoLeftovers(out);
  }
}

// People choose a video rate to fit a limit: over the whole file the video must not
// exceed it by more than 15%, even on pictures no encoder can make cheap.
TEST_F(CliTest, VideoRateHoldsOnBusyPictures) {
  const std::string busy = Generate("busy.mkv", "4", "640x480");
  struct Case {
    const char* profile;
    const char* kbps;
  };
  // 40 kbit/s is the lowest choice: H.263 there is near its coarsest quantiser.
  const Case cases[] = {{"0", "120"}, {"1", "120"}, {"0", "64"}, {"1", "64"}, {"0", "40"}, {"1", "40"}, {"4", "256"}};
  std::string measured;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("profile ") + c.profile + " at " + c.kbps + " kbit/s");
    const fs::path out = dir / ("p" + std::string(c.profile) + "-" + c.kbps);
    Result r = Run({"-q", "-p", c.profile, "-b", c.kbps, "-o", out.string(), busy});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    ASSERT_EQ(Names(out).size(), 1u);
    const test::MediaInfo info = test::ReadMediaInfo((out / Names(out)[0]).string());
    const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    ASSERT_GT(v->Duration(), 3.5);
    const double kbps = static_cast<double>(v->bytes) * 8 / v->Duration() / 1000, asked = std::stod(c.kbps);
    EXPECT_LE(kbps, asked * 1.15);
    EXPECT_GE(kbps, asked * 0.85) << "busy pictures may use the whole rate";
    measured += std::string(" p") + c.profile + "@" + c.kbps + "=" + std::to_string(static_cast<int>(kbps));
  }
  RecordProperty("video kbit/s", measured);
  std::printf("video kbit/s:%s\n", measured.c_str());
}

// Two passes by hand: the second pass asked for less than the first pass's pictures
// allow fails with the least rate instead of crashing inside the libraries; asked for
// enough, it converts.
TEST_F(CliTest, SecondPassBelowWhatItsPicturesNeedIsRefused) {
  const std::string clip = Generate("mpeg4_mp3.avi", "2", "320x240");
  const std::string log = (dir / "passes").string();
  auto pass = [&](const char* number, const char* rate, const char* folder) {
    return Run({"-q", "-o", (dir / folder).string(), "--option", std::string("pass=") + number, "--option",
                "passlogfile=" + log, "--option", std::string("b=") + rate, clip});
  };
  ASSERT_EQ(pass("1", "200000", "first").Exit, 0);
  const Result low = pass("2", "5000", "low");
  EXPECT_EQ(low.Exit, 1) << low.Out << low.Err;
  EXPECT_NE((low.Out + low.Err).find("too low for a second pass"), std::string::npos) << low.Out << low.Err;
  EXPECT_TRUE(Names(dir / "low").empty());
  const Result enough = pass("2", "200000", "second");
  EXPECT_EQ(enough.Exit, 0) << enough.Out << enough.Err;
  EXPECT_EQ(Names(dir / "second").size(), 1u);
}

// "-r auto" on a 60 fps phone clip: a 30 fps H.263 file; with -v the description of
// the output names the codecs it was written with.
TEST_F(CliTest, AutoRateAndTheOutputsDescription) {
  const std::string clip = Generate("mpeg4_mp3.avi", "2", "320x240", "--fps 60");
  struct Case {
    const char* profile;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {{"1", "Video: h263", "Audio: amr_nb"}, {"0", "Video: mpeg4", "Audio: aac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    const fs::path out = dir / (std::string("out") + c.profile);
    Result r = Run({"-v", "-p", c.profile, "-r", "auto", "-o", out.string(), clip});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    const std::string log = r.Out + r.Err;
    const size_t output = log.find("Output #0");
    ASSERT_NE(output, std::string::npos) << log;
    EXPECT_NE(log.find(c.video, output), std::string::npos) << log;
    EXPECT_NE(log.find(c.audio, output), std::string::npos) << log;
    EXPECT_EQ(log.find("Video: none"), std::string::npos) << log;
    EXPECT_EQ(log.find("Audio: none"), std::string::npos) << log;
    const test::MediaInfo info = test::ReadMediaInfo((out / "mpeg4_mp3.3gp").string());
    const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->frameRate, 30.0, 0.05);
    EXPECT_NEAR(v->packets, v->Duration() * 30.0, 1.0);
  }
}

// "--option t=" cuts every stream at the limit by its own time, whichever kind the
// input's interleaving puts ahead (AVI: the sound, MPEG program streams: the pictures):
// pictures within half a frame, sound within one encoder frame.
TEST_F(CliTest, DurationLimitEndsEveryStreamAtTheLimit) {
  const std::vector<std::string> inputs = {Generate("mpeg4_mp3.avi", "8", "320x240"),
                                           Generate("mpeg2_mp2.mpg", "8", "320x240"),
                                           Generate("audio_only.mp3", "8", "320x240")};
  struct Case {
    const char* profile;
    const char* ext;
    double soundFrame;  // seconds of one audio encoder frame
  };
  const Case cases[] = {{"0", ".3gp", 1024.0 / 32000}, {"1", ".3gp", 160.0 / 8000}, {"4", ".mp4", 1024.0 / 32000}};
  const double pictureFrame = 1.0 / 15;  // the default rate
  for (const char* limit : {"2", "5"}) {
    for (const Case& c : cases) {
      const fs::path out = dir / (std::string("t") + limit + "-p" + c.profile);
      std::vector<std::string> args{"-q", "-p", c.profile, "--option", std::string("t=") + limit, "-o", out.string()};
      args.insert(args.end(), inputs.begin(), inputs.end());
      Result r = Run(args);
      ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
      for (const std::string& input : inputs) {
        SCOPED_TRACE(std::string("t=") + limit + ", profile " + c.profile + ", " + fs::path(input).filename().string());
        const test::MediaInfo info = test::ReadMediaInfo((out / (fs::path(input).stem().string() + c.ext)).string());
        ASSERT_EQ(info.error, "");
        const test::StreamInfo* sound = info.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(sound, nullptr);
        EXPECT_NEAR(sound->end, std::atof(limit), c.soundFrame);
        const test::StreamInfo* pictures = info.First(AVMEDIA_TYPE_VIDEO);
        if (input == inputs.back()) {
          EXPECT_EQ(pictures, nullptr);
          continue;
        }
        ASSERT_NE(pictures, nullptr);
        EXPECT_NEAR(pictures->end, std::atof(limit), pictureFrame / 2);
        EXPECT_NEAR(pictures->packets, std::atof(limit) / pictureFrame, 0.5);
      }
    }
  }
}

TEST_F(CliTest, ParallelFilesAndARefusedOne) {
  std::ofstream(dir / "junk.avi") << "no media in here\n";
  struct Case {
    std::vector<std::string> inputs;
    int exit;
    const char* tally;
  };
  const std::string junk = (dir / "junk.avi").string();
  const Case cases[] = {
      {{test::Fixture("mpeg4_mp3.avi"), test::Fixture("mpeg2_mp2.mpg"), test::Fixture("two_audio.mkv")}, 0,
       "3 completed, 0 failed, 0 stopped"},
      {{test::Fixture("mpeg4_mp3.avi"), junk, test::Fixture("mpeg2_mp2.mpg")}, 1, "2 completed, 1 failed, 0 stopped"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(run);
    const fs::path out = dir / ("out" + std::to_string(run++));
    std::vector<std::string> args{"-q", "-j", "2", "-o", out.string()};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    Result r = Run(args);
    EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(c.tally), std::string::npos) << r.Out;
    for (const std::string& input : c.inputs) {
      if (input == junk) {
        // The summary names the refused file and why.
        const std::string why = "Conversion of file \"" + junk + "\" is not supported: Unknown format.";
        EXPECT_NE(r.Out.find("junk.avi                         failed"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find(why), std::string::npos) << r.Out;
        EXPECT_NE(r.Err.find(why), std::string::npos) << r.Err;
      } else {
        EXPECT_TRUE(Readable(out / (fs::path(input).stem().string() + ".3gp")));
      }
    }
    ExpectNoLeftovers(out);
  }
}

// A stop discards what the running conversion wrote: the folder is as it was before,
// byte for byte, whether or not an older output was to be replaced.
TEST_F(CliTest, StopSignalsLeaveTheFolderAsItWas) {
  const std::string input = Generate("mpeg4_mp3.avi", "20", "640x480");
  struct Case {
    int signal;
    bool overwrite;
    int exit;
  };
  for (const Case& c : {Case{SIGINT, true, 130}, Case{SIGTERM, true, 143}, Case{SIGINT, false, 130}}) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.overwrite ? " -y" : ""));
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    if (c.overwrite) std::ofstream(out / "mpeg4_mp3.3gp") << "old";
    std::vector<std::string> args{"-s", "704x576", "-b", "512", "-o", out.string(), input};
    if (c.overwrite) args.insert(args.begin(), "-y");
    pid_t pid = Spawn(args);
    // Stopped once it has written part of the output.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto writing = [&] {
      for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().filename().string()[0] == '.' && entry.file_size() > 0) return true;
      return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(kill(pid, c.signal), 0);
    Result r = Wait(pid);
    EXPECT_EQ(r.Exit, c.exit) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("0 completed, 0 failed, 1 stopped"), std::string::npos) << r.Out;
    EXPECT_EQ(Names(out), c.overwrite ? std::vector<std::string>{"mpeg4_mp3.3gp"} : std::vector<std::string>{});
    if (c.overwrite) {
      EXPECT_EQ(ReadAll(out / "mpeg4_mp3.3gp"), "old");
    }
  }
}

// Ctrl-C while a long list is still being added stops at once: exit 130, nothing
// half-written, only conversions that completed.
TEST_F(CliTest, InterruptWhileAddingLeavesNothingBehind) {
  std::vector<std::string> args{"-j", "2", "-o", "out"};
  for (int i = 0; i < 300; ++i) {
    const fs::path copy = dir / ("a" + std::to_string(i) + ".avi");
    fs::copy_file(test::Fixture("mpeg4_mp3.avi"), copy);
    args.push_back(copy.string());
  }
  pid_t pid = Spawn(args);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  Result r = Wait(pid);
  EXPECT_EQ(r.Exit, 130) << r.Out.substr(0, 500) << r.Err.substr(0, 500);
  EXPECT_NE(r.Out.find("300 file(s)"), std::string::npos) << "the summary is printed";
  if (fs::exists(dir / "out")) {
    ExpectNoLeftovers(dir / "out");
    for (const std::string& name : Names(dir / "out")) EXPECT_TRUE(Readable(dir / "out" / name)) << name;
  }
}

// A kill leaves at most one hidden file per running conversion and nothing under a
// final name; the next run in that folder removes it and says so.
TEST_F(CliTest, KilledBatchLeavesOnlyTemporaryFilesThatTheNextRunRemoves) {
  const std::string input = Generate("mpeg4_mp3.avi", "20", "640x480");
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i) {
    inputs.push_back((dir / ("f" + std::to_string(i) + ".avi")).string());
    fs::copy_file(input, inputs.back());
  }
  const fs::path out = dir / "out";
  std::vector<std::string> args{"-j", "2", "-s", "704x576", "-b", "512", "-o", out.string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  pid_t pid = Spawn(args);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!fs::exists(out) || Names(out).size() < 2) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  Wait(pid);
  std::vector<std::string> left = Names(out);
  EXPECT_LE(left.size(), 2u);
  for (const std::string& name : left) EXPECT_EQ(name[0], '.') << name;

  Result r = Run({"-q", "-o", out.string(), test::Fixture("mpeg4_mp3.avi")});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_NE(r.Err.find("Removed " + std::to_string(left.size()) + " unfinished file(s)"), std::string::npos) << r.Err;
  EXPECT_EQ(Names(out), std::vector<std::string>{"mpeg4_mp3.3gp"});
}

// Paths that are not media files fail at once, each with its own reason, while the
// rest of the batch converts; nothing waits on a pipe.
TEST_F(CliTest, PathsThatAreNotFilesFailAtOnceWithTheirReason) {
  ASSERT_EQ(mkfifo((dir / "pipe.avi").c_str(), 0644), 0);
  fs::create_directory(dir / "folder.avi");
  std::ofstream(dir / "empty.avi").close();
  const std::pair<std::string, std::string> cases[] = {
      {"pipe.avi", "it is a named pipe, not a regular file"},
      {"folder.avi", "it is a folder, not a file"},
      {"empty.avi", "the file is empty"},
      {"missing.avi", "no such file or directory"},
      {"/dev/zero", "it is a device, not a regular file"},
  };
  std::vector<std::string> args{"-q", "-o", "out"};
  for (const auto& [name, why] : cases) args.push_back(name);
  args.push_back(test::Fixture("mpeg4_mp3.avi"));
  Result r = Run(args);
  EXPECT_EQ(r.Exit, 1) << r.Out << r.Err;
  for (const auto& [name, why] : cases)
    EXPECT_NE(r.Err.find("\"" + name + "\" is not supported: " + why), std::string::npos) << name << "\n" << r.Err;
  EXPECT_EQ(Names(dir / "out"), std::vector<std::string>{"mpeg4_mp3.3gp"});
}

// With -y, a file of the batch is never the output of another one.
TEST_F(CliTest, AnInputOfTheBatchIsNeverAnOutput) {
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "a.avi");
  ASSERT_EQ(Run({"-q", "-o", dir.string(), (dir / "a.avi").string()}).Exit, 0);  // makes a.3gp
  const std::string before = ReadAll(dir / "a.3gp");
  Result r = Run({"-q", "-y", "-o", dir.string(), (dir / "a.avi").string(), (dir / "a.3gp").string()});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_TRUE(ReadAll(dir / "a.3gp") == before) << "an input of the batch was replaced";
  EXPECT_TRUE(Readable(dir / "a(1).3gp"));
}

// A queued file holds no descriptor: a batch far larger than the descriptor limit
// converts whole.
TEST_F(CliTest, ABatchLargerThanTheDescriptorLimitConverts) {
  const std::string clip = Generate("mpeg4_mp3.avi", "0.3", "176x144");
  std::vector<std::string> args{"-q", "-j", "2", "-o", "out"};
  for (int i = 0; i < 120; ++i) {
    const fs::path copy = dir / ("f" + std::to_string(i) + ".avi");
    fs::copy_file(clip, copy);
    args.push_back(copy.string());
  }
  Result r = Wait(Spawn(args, 48));
  EXPECT_EQ(r.Exit, 0) << r.Err.substr(0, 2000);
  EXPECT_NE(r.Out.find("120 completed, 0 failed"), std::string::npos) << r.Out.substr(r.Out.size() > 300 ? r.Out.size() - 300 : 0);
  EXPECT_EQ(Names(dir / "out").size(), 120u);
}

// A full disk fails the file with the system's reason and leaves nothing behind.
TEST_F(CliTest, AFullFolderSaysSoAndLeavesNothing) {
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=48k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  Result r = Run({"-q", "-o", small.string(), test::Fixture("mpeg4_mp3.avi")});
  std::vector<std::string> left = Names(small);
  umount(small.c_str());
  EXPECT_EQ(r.Exit, 1) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("No space left on device"), std::string::npos) << r.Out;
  EXPECT_EQ(left, std::vector<std::string>{});
}

// An option given with --option wins over the profile's value for the same field.
TEST_F(CliTest, OptionsGivenWinOverTheProfile) {
  Result r = Run({"-q", "--option", "alang=fra", "--option", "async=1", "-o", "out", test::Fixture("mpeg4_mp3.avi")});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  TAVProbe probe;
  ASSERT_TRUE(probe.Open((dir / "out" / "mpeg4_mp3.3gp").string())) << probe.LastError;
  const AVDictionaryEntry* lang =
      lav::av_dict_get(probe.FormatContext->streams[probe.FirstAudioStream]->metadata, "language", nullptr, 0);
  ASSERT_NE(lang, nullptr);
  EXPECT_STREQ(lang->value, "fra");
}

// Outputs are dated like their input (the recording time inside, the file's date on
// disk) unless --no-keep-date dates them with the moment of conversion.
TEST_F(CliTest, KeepsTheRecordingDateUnlessAskedNotTo) {
  const fs::path input = dir / "dated.mp4";
  fs::copy_file(test::Fixture("dated.mp4"), input);
  const timespec modified[2] = {{0, UTIME_OMIT}, {1525590489, 0}};  // 2018-05-06 07:08:09 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), modified, 0), 0);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "--no-keep-date");
    const std::string out = keep ? "kept" : "now";
    std::vector<std::string> args{"-q", "-o", out, input.string()};
    if (!keep) args.insert(args.begin(), "--no-keep-date");
    const std::time_t started = std::time(nullptr);
    Result r = Run(args);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    const fs::path output = dir / out / "dated.3gp";
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(output.string())) << probe.LastError;
    const int64_t created = probe.GetFormatInfo().Timestamp;
    struct stat info {};
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    if (keep) {
      EXPECT_EQ(created, 1551675967);  // 2019-03-04 05:06:07 UTC, the input's
      EXPECT_EQ(info.st_mtim.tv_sec, modified[1].tv_sec);
    } else {
      EXPECT_GE(created, started);
      EXPECT_GE(info.st_mtim.tv_sec, started);
    }
  }
}

// The parts of a list cover it exactly once, whatever order the list is given in.
TEST_F(CliTest, ShardsCoverTheListExactlyOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 7; ++i) {
    names.push_back("n" + std::to_string(i) + ".avi");
    std::ofstream(dir / names.back()) << "no media\n";
  }
  for (int parts = 1; parts <= 4; ++parts) {
    SCOPED_TRACE(parts);
    std::map<std::string, int> seen;
    for (int part = 1; part <= parts; ++part) {
      std::vector<std::string> args{"-q", "--shard", std::to_string(part) + "/" + std::to_string(parts), "-o", "out"};
      // Each machine may list the files in its own order.
      std::vector<std::string> order = names;
      std::rotate(order.begin(), order.begin() + part % static_cast<int>(order.size()), order.end());
      args.insert(args.end(), order.begin(), order.end());
      Result r = Run(args);
      for (const std::string& name : names)
        if (r.Out.find(name + " ") != std::string::npos) ++seen[name];
    }
    for (const std::string& name : names) EXPECT_EQ(seen[name], 1) << name;
  }
  EXPECT_EQ(Run({"--shard", "3/2", "x.avi"}).Exit, 2);
  EXPECT_EQ(Run({"--shard", "0/2", "x.avi"}).Exit, 2);
}

TEST_F(CliTest, BadValuesAreUsageErrorsBeforeAnythingStarts) {
  const std::string clip = test::Fixture("mpeg4_mp3.avi");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-s", "17x9"}, "Invalid size '17x9'"},
      {{"-s", "big"}, "Invalid size 'big'"},
      {{"-p", "1", "-s", "320x240"}, "for H.263"},
      {{"-r", "0"}, "Invalid frame rate '0'"},
      {{"-r", "fast"}, "Invalid frame rate 'fast'"},
      {{"-p", "1", "-c", "2"}, "AMR-NB audio is mono only"},
      // Bad --option values have their own table (engine_options_test.cpp).
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "out", clip});
    Result r = Run(args);
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "out" / "mpeg4_mp3.3gp"));
  }
  // One value per --option: the next word is a file again.
  Result r = Run({"-q", "--option", "g=12", "-o", "out", clip});
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
}

// --max-size reaches the task settings in any spelling of its units (the summary names
// the limit the tasks got); a value that is no usable limit is refused before anything
// starts. Good limits are far above the clip's size: the conversion is not what is tested.
TEST_F(CliTest, MaxSizeIsReadOrRefusedBeforeAnythingStarts) {
  const std::string clip = test::Fixture("mpeg4_mp3.avi");
  const std::pair<const char*, const char*> accepted[] = {
      {"25M", "(limit 25 MB)"}, {"1.5g", "(limit 1.5 GB)"}, {"8MiB", "(limit 8.3 MB)"}, {"900000", "(limit 900 KB)"}};
  for (const auto& [value, shown] : accepted) {
    SCOPED_TRACE(value);
    Result r = Run({"-q", "-y", "--max-size", value, "-o", "out", clip});
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find(std::string("completed  out/mpeg4_mp3.3gp")), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(shown), std::string::npos) << r.Out;
    EXPECT_TRUE(Readable(dir / "out" / "mpeg4_mp3.3gp"));
  }
  fs::remove_all(dir / "out");
  for (const char* value : {"0", "-5M", "10X", "5K", "", "99999999999G"}) {
    SCOPED_TRACE(value);
    Result r = Run({"--max-size", value, "-o", "out", clip});
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find("--max-size"), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing converted on a usage error";
  }
  // Without a limit the size column keeps its form.
  Result r = Run({"-q", "-o", "plain", clip});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("(limit"), std::string::npos) << r.Out;
}

// Crop bands are measured against each file's own picture: usable on a big one, refused
// (with the reason and the file named) on one too small for them.
TEST_F(CliTest, CropOptionsAreJudgedAgainstEachInput) {
  const std::string small = Generate("mpeg4_mp3.avi", "1", "64x64");
  fs::rename(small, dir / "small.avi");
  const std::string big = Generate("mpeg4_mp3.avi", "1", "640x480");
  for (const char* option : {"croptop=64", "cropbottom=64", "cropleft=64", "cropright=64"}) {
    SCOPED_TRACE(option);
    Result r = Run({"-q", "-y", "--option", option, "-o", "out", big, (dir / "small.avi").string()});
    EXPECT_EQ(r.Exit, 1) << r.Out << r.Err;
    EXPECT_TRUE(Readable(dir / "out" / "mpeg4_mp3.3gp"));
    EXPECT_FALSE(fs::exists(dir / "out" / "small.3gp"));
    const bool vertical = std::string(option).rfind("croptop", 0) == 0 || std::string(option).rfind("cropbottom", 0) == 0;
    EXPECT_NE(r.Err.find(std::string(vertical ? "Vertical" : "Horizontal") +
                         " crop dimensions are outside the range of the original image."),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("small.avi"), std::string::npos) << r.Err;
  }
  // A band's form is still checked before anything starts.
  Result odd = Run({"--option", "croptop=7", "-o", "out2", big});
  EXPECT_EQ(odd.Exit, 2) << odd.Out << odd.Err;
  EXPECT_NE(odd.Err.find("Top crop size must be a multiple of 2"), std::string::npos) << odd.Err;
  EXPECT_FALSE(fs::exists(dir / "out2" / "mpeg4_mp3.3gp"));
}

// Without a terminal every file gets a start line and percentage lines, also one that
// ends between two looks, then the summary table.
TEST_F(CliTest, PlainOutputWithoutATerminal) {
  const std::string a = test::Fixture("mpeg4_mp3.avi"), b = test::Fixture("mpeg2_mp2.mpg");
  Result r = Run({"-o", "out", a, b});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Out.find("\x1b["), std::string::npos) << "no cursor control in a file";
  for (const auto& [input, output] : {std::pair{a, "out/mpeg4_mp3.3gp"}, std::pair{b, "out/mpeg2_mp2.3gp"}}) {
    SCOPED_TRACE(input);
    const std::string name = fs::path(input).filename().string();
    const size_t started = r.Out.find("started " + input + " -> " + output + "\n");
    const size_t done = r.Out.find(name + std::string(29 - name.size(), ' ') + "100.0%");
    EXPECT_NE(started, std::string::npos) << r.Out;
    EXPECT_NE(done, std::string::npos) << r.Out;
    EXPECT_LT(started, done);
    EXPECT_NE(r.Out.find(name + std::string(33 - name.size(), ' ') + "completed  " + output), std::string::npos)
        << r.Out;
  }
  EXPECT_NE(r.Out.find("file                             status     output"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("2 completed, 0 failed, 0 stopped"), std::string::npos) << r.Out;
}

TEST_F(CliTest, NamingAndOverwrite) {
  const fs::path out = dir / "out";
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(out);
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), dir / "a" / "clip.avi");
  fs::copy_file(test::Fixture("mpeg2_mp2.mpg"), dir / "b" / "clip.avi");
  std::ofstream(out / "clip.3gp") << "earlier";
  const std::vector<std::string> inputs{(dir / "a" / "clip.avi").string(), (dir / "b" / "clip.avi").string()};

  Result r = Run({"-q", "-o", out.string(), inputs[0]});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(ReadAll(out / "clip.3gp"), "earlier");
  EXPECT_TRUE(Readable(out / "clip(1).3gp"));

  // Overwriting replaces earlier outputs, but two inputs of one name in one run still
  // get two outputs.
  fs::remove(out / "clip(1).3gp");
  r = Run({"-q", "-y", "-o", out.string(), inputs[0], inputs[1]});
  ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_TRUE(Readable(out / "clip.3gp"));
  EXPECT_TRUE(Readable(out / "clip(1).3gp"));
  ExpectNoLeftovers(out);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const std::string input = test::Fixture("mpeg4_mp3.avi");
  const std::vector<std::vector<std::string>> cases = {
      {"-p", "9", "-o", "out", input},       {"-p", "divx", "-o", "out", input}, {"-o", "out"},
      {"-c", "3", "-o", "out", input},       {"-c", "two", "-o", "out", input},  {"-j", "0", "-o", "out", input},
      {"--no-such-option", "-o", "out", input},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Result r = Run(args);
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_FALSE(r.Err.empty());
    EXPECT_FALSE(fs::exists(dir / "out")) << "nothing converted on a usage error";
  }
}

// The H.264 profile from the command line: "-s 720p" is a box the picture, turned
// upright, fits in; the libx264 "profile" option still asks for another H.264 profile;
// sizes and rates the profile cannot take are refused before anything starts.
TEST_F(CliTest, H264ProfileWithABoxSize) {
  if (!lav::avcodec_find_encoder_by_name("libx264")) GTEST_SKIP() << "the media libraries have no libx264";
  struct Case {
    std::vector<std::string> options;
    int width, height, profile;
  };
  const Case cases[] = {
      {{"-p", "mp4-h264-aac", "-s", "720p"}, 720, 1280, FF_PROFILE_H264_MAIN},
      {{"-p", "5", "-s", "480P", "--option", "profile=high"}, 480, 854, FF_PROFILE_H264_HIGH},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(run);
    const fs::path out = dir / ("out" + std::to_string(run++));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "-o", out.string(), test::Fixture("portrait.mp4")});
    Result r = Run(args);
    ASSERT_EQ(r.Exit, 0) << r.Out << r.Err;
    const test::MediaInfo info = test::ReadMediaInfo((out / "portrait.mp4").string());
    const test::StreamInfo* v = info.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(v, nullptr) << info.error;
    EXPECT_EQ(v->codec, "h264");
    EXPECT_EQ(v->width, c.width);
    EXPECT_EQ(v->height, c.height);
    EXPECT_EQ(v->profile, c.profile);
    ExpectNoLeftovers(out);
  }
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"-p", "0", "-s", "720p"}, "Size '720p' is a box of the H.264 profile"},
      {{"-p", "5", "-s", "big"}, "Invalid size 'big'"},
      {{"-p", "5", "-R", "32000"}, "44100 or 48000 Hz"},
  };
  for (const auto& [options, message] : refused) {
    SCOPED_TRACE(message);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", "refused", test::Fixture("portrait.mp4")});
    Result r = Run(args);
    EXPECT_EQ(r.Exit, 2) << r.Out << r.Err;
    EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
    EXPECT_TRUE(!fs::exists(dir / "refused") || fs::is_empty(dir / "refused"));
  }
}

TEST_F(CliTest, ListProfilesAndVersion) {
  Result r = Run({"--list-profiles"});
  EXPECT_EQ(r.Exit, 0);
  for (const char* text : {"3GPP - Video codec: MPEG-4, Audio codec: AAC LC (*.3gp)", "3gp-h263-amr",
                           "3GPP2 - Video codec: H.263, Audio codec: AMR-NB (*.3g2)", "mp4-mpeg4-aac",
                           "audio 1 (Mono) 10.2kbps 8000Hz", "audio 2 (Stereo) 96kbps 32000Hz",
                           "5  mp4-h264-aac   MPEG4 - Video codec: H.264, Audio codec: AAC LC (*.mp4)",
                           "defaults: 720p, Auto, Auto, audio 2 (Stereo) 128kbps Auto"})
    EXPECT_NE(r.Out.find(text), std::string::npos) << text << "\n" << r.Out;

  r = Run({"--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Out.rfind("velmora-cli ", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("converter 2.2"), std::string::npos) << r.Out;
}

}  // namespace
