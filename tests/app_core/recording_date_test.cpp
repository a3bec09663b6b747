// Outputs dated like their inputs: the recording time becomes the output's creation
// time and the input file's modification time the output file's, unless the user turns
// it off (then the moment of conversion dates the output, as before).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/core/file_task.h"
#include "app/core/profiles.h"
#include "engine/recording_date.h"
#include "support/media_environment.h"
#include "support/media_info.h"
#include "tests/app_core/converter_fixture.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::core;

namespace {

// The copied inputs' modification time: a day long past, to the nanosecond.
constexpr timespec kInputModified = {1525590489, 123456789};  // 2018-05-06 07:08:09 UTC

timespec ModificationTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}

class KeepDateTest : public test::ConverterTest {
 protected:
  // A copy of the fixture with kInputModified as its modification time.
  std::string DatedCopy(const std::string& fixture) {
    const fs::path folder = dir.path() / "in";
    fs::create_directories(folder);
    const std::string copy = (folder / fixture).string();
    fs::copy_file(test::Fixture(fixture), copy, fs::copy_options::overwrite_existing);
    const timespec times[2] = {{0, UTIME_OMIT}, kInputModified};
    EXPECT_EQ(utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
    return copy;
  }

  // Converts the input; the output path, empty when the conversion failed.
  std::string Convert(const std::string& input) {
    FileTaskResult r = BuildFileTask(c, input, settings);
    EXPECT_GE(r.TaskIndex, 0) << r.Message;
    if (r.TaskIndex < 0) return "";
    const auto ends = RunTasks();
    c.ClearTasks();
    EXPECT_TRUE(!ends.empty() && ends.back().first);
    return r.OutputPath;
  }
};

TEST_F(KeepDateTest, OutputIsDatedLikeItsInputUnlessTurnedOff) {
  const struct {
    const char* fixture;
    int profile;
    bool keep;
    const char* created;  // the output's creation time; nullptr: the moment of conversion; "": none
  } cases[] = {
      {"dated.mp4", 0, true, "2019-03-04T05:06:07.000000Z"},
      {"dated.mp4", 4, true, "2019-03-04T05:06:07.000000Z"},
      // The phone's tag is in its local zone; the container stores UTC.
      {"dated_phone.mov", 0, true, "2021-07-14T14:45:10.000000Z"},
      {"mpeg4_mp3.avi", 0, true, ""},
      {"dated.mp4", 0, false, nullptr},
      {"dated_phone.mov", 4, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " profile " + std::to_string(c.profile) + (c.keep ? " kept" : " off"));
    settings.Profile = c.profile;
    settings.KeepDate = c.keep;
    ApplyProfileAudioDefaults(settings);
    const std::string input = DatedCopy(c.fixture);
    const std::time_t started = std::time(nullptr);
    const std::string output = Convert(input);
    const std::time_t ended = std::time(nullptr);
    ASSERT_FALSE(output.empty());

    const test::MediaInfo info = test::ReadMediaInfo(output);
    ASSERT_EQ(info.error, "");
    const auto created = info.metadata.find("creation_time");
    if (!c.created) {
      ASSERT_NE(created, info.metadata.end());
      const std::optional<int64_t> seconds = ParseRecordingDate(created->second);
      ASSERT_TRUE(seconds) << created->second;
      EXPECT_GE(*seconds, started);
      EXPECT_LE(*seconds, ended);
    } else if (!*c.created) {
      EXPECT_EQ(created, info.metadata.end()) << created->second;
    } else {
      ASSERT_NE(created, info.metadata.end());
      EXPECT_EQ(created->second, c.created);
    }

    const timespec modified = ModificationTime(output);
    if (c.keep) {
      EXPECT_EQ(modified.tv_sec, kInputModified.tv_sec);
      EXPECT_EQ(modified.tv_nsec, kInputModified.tv_nsec);
    } else {
      EXPECT_GE(modified.tv_sec, started);
    }
    // The input is only read: its own date stays.
    EXPECT_EQ(ModificationTime(input).tv_sec, kInputModified.tv_sec);
    fs::remove(output);
  }
}

}  // namespace
