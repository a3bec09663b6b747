// The installed-style window program itself, on a virtual X display: it starts from a
// settings file holding a list of generated clips, converts them (VELMORA_AUTOSTART
// presses Convert and quits at the end) and leaves readable outputs behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSettings>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/media_environment.h"
#include "support/media_info.h"
#include "support/read_all.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace velmora::test;

namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WindowRun, ConvertsTheRestoredListAndQuits) {
  if (!OnPath("xvfb-run") || !OnPath("Xvfb") || !OnPath("xauth")) GTEST_SKIP() << "xvfb-run, Xvfb or xauth missing";
  const ScratchDir scratch("window-run");
  const fs::path dir = scratch.path();
  // A space in the folders: the restored list and the output naming must cope.
  const fs::path in = dir / "in put", out = dir / "out put", config = dir / "config";
  fs::create_directories(in);
  fs::create_directories(dir / "home");
  // Qt's runtime folder in ours, private as Qt wants it: else it is left in the temporary folder.
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  const fs::path first = in / "first clip.avi", second = in / "second.mkv";
  fs::copy_file(Fixture("mpeg4_mp3.avi"), first);
  fs::copy_file(Fixture("two_audio.mkv"), second);
  {
    QSettings s(QString::fromStdString((config / "Velmora" / "Options.ini").string()), QSettings::IniFormat);
    s.setValue("Options/OutputPath", QString::fromStdString(out.string() + "/"));
    s.setValue("Options/Profile", "1");  // 3GP, H.263 and AMR-NB
    s.setValue("Options/Overwrite", "False");
    s.setValue("Options/ShutdownAfterCompleted", "False");
    s.setValue("FileList/Paths", QStringList{QString::fromStdString(first.string()),
                                              QString::fromStdString(second.string())});
    s.sync();
    ASSERT_EQ(s.status(), QSettings::NoError);
  }

  // The program's own bound: a hang fails here instead of at the test's time limit.
  const std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' timeout -k 5 60 env -u QT_QPA_PLATFORM"
                              " HOME='" + (dir / "home").string() + "' XDG_CONFIG_HOME='" + config.string() +
                              "' XDG_RUNTIME_DIR='" + (dir / "runtime").string() +
                              "' LSAN_OPTIONS=suppressions='" VELMORA_LSAN_SUPPRESSIONS "' VELMORA_AUTOSTART=1 '" VELMORA_APP "' >'" + (dir / "stdout").string() + "' 2>'" +
                              (dir / "stderr").string() + "'";
  const int status = std::system(command.c_str());
  const std::string log = ReadAll(dir / "stderr");
  ASSERT_TRUE(WIFEXITED(status)) << log;
  ASSERT_EQ(WEXITSTATUS(status), 0) << log;

  const std::vector<std::string> rows = Lines(dir / "stdout");
  ASSERT_EQ(rows.size(), 2u) << ReadAll(dir / "stdout") << log;
  std::vector<fs::path> outputs;
  for (size_t row = 0; row < rows.size(); ++row) {
    std::vector<std::string> cells;
    std::stringstream line(rows[row]);
    for (std::string cell; std::getline(line, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 3u) << rows[row];
    EXPECT_EQ(cells[0], "Completed");
    EXPECT_EQ(cells[1], (row == 0 ? first : second).string());
    outputs.emplace_back(cells[2]);
  }
  EXPECT_EQ(outputs[0], out / "first clip.3gp");
  EXPECT_EQ(outputs[1], out / "second.3gp");
  for (const fs::path& output : outputs) {
    MediaInfo info = ReadMediaInfo(output.string());
    EXPECT_EQ(info.error, "") << output;
    const StreamInfo* video = info.First(AVMEDIA_TYPE_VIDEO);
    const StreamInfo* audio = info.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio) << output;
    EXPECT_EQ(video->codec, "h263");
    EXPECT_EQ(video->width, 176);
    EXPECT_EQ(audio->codec, "amr_nb");
    EXPECT_GT(video->packets, 10);
  }
  // Nothing else in the folder: no unfinished hidden files.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++files;
  EXPECT_EQ(files, 2);
  // Closing saved the settings as a user's close does: the list is still there.
  QSettings saved(QString::fromStdString((config / "Velmora" / "Options.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(saved.value("FileList/Paths").toStringList().size(), 2);
  EXPECT_EQ(saved.value("Options/ShutdownAfterCompleted").toString(), "False");
}

}  // namespace
