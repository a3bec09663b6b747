// The installed-style window program itself, on a virtual X display: it starts from a
// settings file holding a list of generated clips, or with clips on its command line,
// converts them (VELMORA_AUTOSTART presses Convert and quits at the end) and leaves
// readable outputs behind.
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

// A folder of the test's own, with a space in its subfolders: the restored list, the
// command line and the output naming must cope.
struct RunFolders {
  explicit RunFolders(const std::string& name)
      : scratch(name), dir(scratch.path()), in(dir / "in put"), out(dir / "out put"), config(dir / "config") {
    fs::create_directories(in);
    fs::create_directories(dir / "home");
    // Qt's runtime folder in ours, private as Qt wants it: else it is left in the temporary folder.
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
  }
  ScratchDir scratch;
  fs::path dir, in, out, config;
};

// The settings the program starts from: the output folder, the 3GP H.263/AMR-NB
// profile and, when given, a list kept from the last run.
void WriteSettings(const RunFolders& folders, const std::vector<fs::path>& list) {
  QSettings s(QString::fromStdString((folders.config / "Velmora" / "Options.ini").string()), QSettings::IniFormat);
  s.setValue("Options/OutputPath", QString::fromStdString(folders.out.string() + "/"));
  s.setValue("Options/Profile", "1");  // 3GP, H.263 and AMR-NB
  s.setValue("Options/Overwrite", "False");
  s.setValue("Options/ShutdownAfterCompleted", "False");
  QStringList paths;
  for (const fs::path& file : list) paths << QString::fromStdString(file.string());
  if (!paths.isEmpty()) s.setValue("FileList/Paths", paths);
  s.sync();
  ASSERT_EQ(s.status(), QSettings::NoError);
}

// Runs the program with VELMORA_AUTOSTART=1 in `cwd` with the arguments (each quoted);
// its output goes to dir/stdout and dir/stderr. The status as std::system gives it.
int RunProgram(const RunFolders& folders, const fs::path& cwd, const std::vector<std::string>& args) {
  std::string quoted;
  for (const std::string& arg : args) quoted += " '" + arg + "'";
  // The program's own bound: a hang fails here instead of at the test's time limit.
  const std::string command = "cd '" + cwd.string() + "' && xvfb-run -a -s '-screen 0 1024x768x24' timeout -k 5 60"
                              " env -u QT_QPA_PLATFORM HOME='" + (folders.dir / "home").string() +
                              "' XDG_CONFIG_HOME='" + folders.config.string() +
                              "' XDG_RUNTIME_DIR='" + (folders.dir / "runtime").string() +
                              "' LSAN_OPTIONS=suppressions='" VELMORA_LSAN_SUPPRESSIONS "' VELMORA_AUTOSTART=1 '"
                              VELMORA_APP "'" + quoted + " >'" + (folders.dir / "stdout").string() + "' 2>'" +
                              (folders.dir / "stderr").string() + "'";
  return std::system(command.c_str());
}

// The rows the program printed, each as its cells (STATUS, INPUT, OUTPUT).
std::vector<std::vector<std::string>> PrintedRows(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Lines(file)) {
    std::vector<std::string> cells;
    std::stringstream cellsOfLine(line);
    for (std::string cell; std::getline(cellsOfLine, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// A readable 3GP of the profile the settings chose.
void ExpectH263AmrOutput(const fs::path& output) {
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

int FilesIn(const fs::path& folder) {
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
  return files;
}

bool CanRunXvfb() { return OnPath("xvfb-run") && OnPath("Xvfb") && OnPath("xauth"); }

TEST(WindowRun, ConvertsTheRestoredListAndQuits) {
  if (!CanRunXvfb()) GTEST_SKIP() << "xvfb-run, Xvfb or xauth missing";
  const RunFolders folders("window-run");
  const fs::path &in = folders.in, &out = folders.out, &config = folders.config;
  const fs::path first = in / "first clip.avi", second = in / "second.mkv";
  fs::copy_file(Fixture("mpeg4_mp3.avi"), first);
  fs::copy_file(Fixture("two_audio.mkv"), second);
  ASSERT_NO_FATAL_FAILURE(WriteSettings(folders, {first, second}));

  const int status = RunProgram(folders, folders.dir, {});
  const std::string log = ReadAll(folders.dir / "stderr");
  ASSERT_TRUE(WIFEXITED(status)) << log;
  ASSERT_EQ(WEXITSTATUS(status), 0) << log;

  const std::vector<std::vector<std::string>> rows = PrintedRows(folders.dir / "stdout");
  ASSERT_EQ(rows.size(), 2u) << ReadAll(folders.dir / "stdout") << log;
  std::vector<fs::path> outputs;
  for (size_t row = 0; row < rows.size(); ++row) {
    const std::vector<std::string>& cells = rows[row];
    ASSERT_EQ(cells.size(), 3u) << row;
    EXPECT_EQ(cells[0], "Completed");
    EXPECT_EQ(cells[1], (row == 0 ? first : second).string());
    outputs.emplace_back(cells[2]);
  }
  EXPECT_EQ(outputs[0], out / "first clip.3gp");
  EXPECT_EQ(outputs[1], out / "second.3gp");
  for (const fs::path& output : outputs) ExpectH263AmrOutput(output);
  // Nothing else in the folder: no unfinished hidden files.
  EXPECT_EQ(FilesIn(out), 2);
  // Closing saved the settings as a user's close does: the list is still there.
  QSettings saved(QString::fromStdString((config / "Velmora" / "Options.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(saved.value("FileList/Paths").toStringList().size(), 2);
  EXPECT_EQ(saved.value("Options/ShutdownAfterCompleted").toString(), "False");
}

// What a file manager's "Open With" does, from a terminal: names relative to the working
// folder, one of them after "--" because it starts with "-", a bad one among them, and an
// option Qt takes for itself in front.
TEST(WindowRun, ConvertsTheFilesOfItsCommandLineAndReportsTheBadOneOnce) {
  if (!CanRunXvfb()) GTEST_SKIP() << "xvfb-run, Xvfb or xauth missing";
  const RunFolders folders("window-args");
  const fs::path first = folders.in / "first clip.avi", second = folders.in / "-second.mkv";
  const fs::path bad = folders.in / "broken.avi";
  fs::copy_file(Fixture("mpeg4_mp3.avi"), first);
  fs::copy_file(Fixture("two_audio.mkv"), second);
  std::ofstream(bad) << "this is no video";
  ASSERT_NO_FATAL_FAILURE(WriteSettings(folders, {}));

  const int status =
      RunProgram(folders, folders.in, {"-platform", "xcb", "first clip.avi", "broken.avi", "--", "-second.mkv"});
  const std::string log = ReadAll(folders.dir / "stderr");
  ASSERT_TRUE(WIFEXITED(status)) << log;
  ASSERT_EQ(WEXITSTATUS(status), 0) << log;

  const std::vector<std::vector<std::string>> rows = PrintedRows(folders.dir / "stdout");
  ASSERT_EQ(rows.size(), 2u) << ReadAll(folders.dir / "stdout") << log;
  const fs::path inputs[] = {first, second}, outputs[] = {folders.out / "first clip.3gp", folders.out / "-second.3gp"};
  for (size_t row = 0; row < rows.size(); ++row) {
    ASSERT_EQ(rows[row].size(), 3u) << row;
    EXPECT_EQ(rows[row][0], "Completed");
    EXPECT_EQ(rows[row][1], inputs[row].string());
    EXPECT_EQ(rows[row][2], outputs[row].string());
    ExpectH263AmrOutput(outputs[row]);
  }
  EXPECT_EQ(FilesIn(folders.out), 2);

  // Messages go to standard error as "CAPTION: TEXT" lines: exactly one report, naming
  // the bad file, and shown at the start, before the batch's end.
  const std::vector<std::string> lines = Lines(folders.dir / "stderr");
  std::vector<size_t> errors, finished;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Error: ", 0) == 0) errors.push_back(i);
    if (lines[i] == "Information: File conversion process finished.") finished.push_back(i);
  }
  ASSERT_EQ(errors.size(), 1u) << log;
  EXPECT_NE(lines[errors[0]].find("\"" + bad.string() + "\""), std::string::npos) << lines[errors[0]];
  ASSERT_EQ(finished.size(), 1u) << log;
  EXPECT_LT(errors[0], finished[0]) << log;
  EXPECT_EQ(log.find(first.string()), std::string::npos) << "a good file was reported: " << log;
}

}  // namespace
