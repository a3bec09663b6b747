// Damaged inputs in one velmora-cli batch beside a good file: every fixture cut at the
// places that matter to a demuxer or a decoder, and mutated from fixed seeds. The
// program must live through all of them, say why a file failed, still convert the
// good one, and leave nothing in the output folder but completed outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/child_process.h"
#include "converter/av_probe.h"
#include "medialib/functions.h"
#include "support/media_environment.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// One damaged copy: which fixture, how (see velmora-make-fixtures --damage), which seed.
struct Damage {
  std::string Fixture, Kind;
  uint64_t Seed = 0;
};

// Cuts every fixture gets: the head only, the header without the first key frame,
// half of that key frame, and a cut in the middle of the first group of pictures.
const char* const kCuts[] = {"head:7168", "prekey", "key", "midgop"};
// Seeded mutations every fixture gets, the seed shifted per fixture.
const char* const kMutations[] = {"flip", "zero", "dup", "mix"};

// Damaged files that once crashed, hung or left files behind, as scripts/fuzz.sh
// prints them.
const Damage kRegressions[] = {
    // A scaler set up before any picture was decoded: the process aborted.
    {"subtitles.mkv", "cut", 130},
    {"subtitles.mkv", "cut", 270},
    // The sound never started: "completed" without audio, then refused with the file kept.
    {"late_audio.avi", "mix", 64},
    {"mpeg4_mp3.avi", "cut", 269},
};

using test::Result;

Result RunProgram(const fs::path& dir, const std::vector<std::string>& args, std::chrono::seconds limit) {
  return test::Wait(test::Spawn(dir, args), dir, limit, args[0]);
}

// Packets of the first video stream, or of the first audio stream without video.
int64_t MainStreamPackets(TAVProbe& probe) {
  int stream = probe.FirstVideoStream >= 0 ? probe.FirstVideoStream : probe.FirstAudioStream;
  AVPacket* pkt = lav::av_packet_alloc();
  int64_t count = 0;
  while (pkt && lav::av_read_frame(probe.FormatContext, pkt) >= 0) {
    count += pkt->stream_index == stream;
    lav::av_packet_unref(pkt);
  }
  lav::av_packet_free(&pkt);
  return count;
}

// The summary line of one input and the message line under it.
struct Summary {
  std::string Status, Output, Message;
};

std::map<std::string, Summary> ParseSummary(const std::string& out) {
  std::map<std::string, Summary> rows;
  std::istringstream lines(out);
  std::string line;
  Summary* last = nullptr;
  bool table = false;
  while (std::getline(lines, line)) {
    if (line.rfind("file ", 0) == 0) {
      table = true;
      continue;
    }
    if (!table) continue;
    if (line.rfind("    ", 0) == 0 && last) {
      last->Message = line.substr(4);
      continue;
    }
    std::istringstream fields(line);
    std::string name;
    Summary row;
    if (!(fields >> name >> row.Status >> row.Output)) break;
    last = &(rows[name] = row);
  }
  return rows;
}

class DamagedInputTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "in"); }

  // Makes the damaged copy under a name of its own; empty when the generator refused.
  std::string Make(const Damage& d) {
    std::string stem = fs::path(d.Fixture).stem().string() + "-" + d.Kind + "-" + std::to_string(d.Seed);
    for (char& c : stem)
      if (c == ':') c = '_';
    const fs::path target = dir / "in" / (stem + fs::path(d.Fixture).extension().string());
    Result r = RunProgram(dir, {VELMORA_MAKE_FIXTURES, "--damage", test::Fixture(d.Fixture), d.Kind,
                                std::to_string(d.Seed), target.string()},
                          std::chrono::seconds(30));
    EXPECT_EQ(r.Exit, 0) << d.Fixture << " " << d.Kind << " " << d.Seed << ": " << r.Err;
    return r.Exit == 0 ? target.string() : "";
  }

  test::ScratchDir scratch{"damaged"};
  const fs::path dir = scratch.path();
};

TEST_F(DamagedInputTest, ABatchOfDamagedFilesEndsCleanlyAndTheGoodFileConverts) {
  std::vector<std::string> fixtures;
  for (const auto& entry : fs::directory_iterator(test::FixtureDir()))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      fixtures.push_back(entry.path().filename().string());
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_FALSE(fixtures.empty());

  std::vector<Damage> damages;
  uint64_t seed = 1;
  for (const std::string& f : fixtures) {
    for (const char* cut : kCuts) damages.push_back({f, cut, 0});
    for (const char* mutation : kMutations) damages.push_back({f, mutation, seed++});
  }
  damages.insert(damages.end(), std::begin(kRegressions), std::end(kRegressions));

  std::vector<std::string> inputs;
  for (const Damage& d : damages) {
    std::string path = Make(d);
    if (!path.empty()) inputs.push_back(path);
  }
  // The good file in the middle: the files around it must not disturb it.
  const fs::path good = dir / "in" / "good.avi";
  fs::copy_file(test::Fixture("mpeg4_mp3.avi"), good);
  inputs.insert(inputs.begin() + static_cast<std::ptrdiff_t>(inputs.size() / 2), good.string());

  const fs::path out = dir / "out";
  std::vector<std::string> args{VELMORA_CLI, "-q", "-j", "2", "-o", out.string()};
  args.insert(args.end(), inputs.begin(), inputs.end());
  Result r = RunProgram(dir, args, std::chrono::seconds(180));

  ASSERT_TRUE(r.Exit == 0 || r.Exit == 1) << "exit " << r.Exit << "\n" << r.Out << r.Err;
  EXPECT_EQ(r.Err.find("Sanitizer"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("runtime error"), std::string::npos) << r.Err;
  const std::map<std::string, Summary> rows = ParseSummary(r.Out);
  std::set<fs::path> completed;
  for (const std::string& input : inputs) {
    const std::string name = fs::path(input).filename().string();
    SCOPED_TRACE(name);
    auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << r.Out;
    const Summary& s = row->second;
    if (input == good.string()) {
      EXPECT_EQ(s.Status, "completed") << s.Message;
    }
    if (s.Status == "failed") {
      EXPECT_FALSE(s.Message.empty()) << "a failure without a reason";
      continue;
    }
    ASSERT_EQ(s.Status, "completed");
    completed.insert(fs::path(s.Output));
    // A completed output reads back with something in it, not a header alone.
    TAVProbe probe;
    ASSERT_TRUE(probe.Open(s.Output)) << probe.LastError;
    EXPECT_GT(MainStreamPackets(probe), 0);
  }
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_TRUE(completed.count(entry.path())) << "left behind: " << entry.path().filename();
    EXPECT_GT(entry.file_size(), 0u) << entry.path();
  }
}

}  // namespace
