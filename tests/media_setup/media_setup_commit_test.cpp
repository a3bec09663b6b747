// The temporary-file protocol of outputs: nothing on disk before the run, a hidden
// file of ours while it writes, and a commit that never replaces a file it did not expect.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/output_paths.h"
#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

TEST_F(MediaSetup, AnOutputCreatesNothingOnDiskUntilItsRun) {
  OpenOutput("out.avi");
  OpenOutput("img%03d.png");  // a numbered sequence writes nothing until the run either
  ASSERT_TRUE(e.OpenOutputFile("file:" + Path("direct.avi"))) << e.LastError;
  EXPECT_EQ(e.Settings.OutputFiles[2].FinalPath, Path("direct.avi"));
  EXPECT_TRUE(DirEntries().empty());
  e.ReleaseAll();
  EXPECT_TRUE(DirEntries().empty());
}

TEST_F(MediaSetup, ExistingOutputStaysUntouchedUntilTheCommit) {
  for (const std::string& old : {std::string("previous film"), std::string()}) {
    SCOPED_TRACE(old.empty() ? "empty old file" : "old file");
    e.ResetSettings();
    WriteAll(Path("out.avi"), old);
    OpenOutput("out.avi");
    EXPECT_EQ(ReadAll(Path("out.avi")), old);
    e.ReleaseAll();
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
    EXPECT_EQ(ReadAll(Path("out.avi")), old);
  }
}

// What the start of a run does: a hidden file of ours beside the final name.
void StartWriting(TCustomFFmpeg& e) {
  std::string error;
  e.Settings.OutputFiles[0].TempName = CreateTempOutput(e.Settings.OutputFiles[0].FinalPath, error);
  ASSERT_FALSE(e.Settings.OutputFiles[0].TempName.empty()) << error;
}

TEST_F(MediaSetup, CommitPutsTheWrittenFileUnderItsName) {
  for (bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "replacing" : "new");
    e.ResetSettings();
    fs::remove(Path("out.avi"));
    if (existed) WriteAll(Path("out.avi"), "previous film");
    OpenOutput("out.avi");
    StartWriting(e);
    long owner = 0;
    ASSERT_TRUE(IsTempOutputName(fs::path(Out().TempName).filename(), &owner)) << Out().TempName;
    EXPECT_EQ(owner, getpid());
    WriteAll(Out().TempName, "new film");  // what a run would have written
    ASSERT_TRUE(e.CommitOutputFile(0)) << e.LastError;
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
    e.ReleaseAll();
    EXPECT_EQ(ReadAll(Path("out.avi")), "new film");
  }
}

TEST_F(MediaSetup, CommitNeverReplacesAFileThatAppearedMeanwhile) {
  OpenOutput("out.avi");
  StartWriting(e);
  WriteAll(Out().TempName, "new film");
  WriteAll(Path("out.avi"), "someone else's");
  EXPECT_FALSE(e.CommitOutputFile(0));
  EXPECT_NE(e.LastError.find("was created by someone else"), std::string::npos) << e.LastError;
  e.ReleaseAll();
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"out.avi"}));
  EXPECT_EQ(ReadAll(Path("out.avi")), "someone else's");
}

TEST_F(MediaSetup, ReleaseWithoutCommitRemovesTheTemporaryFile) {
  OpenOutput("out.avi");
  StartWriting(e);
  WriteAll(Out().TempName, "half a film");
  e.ReleaseAll();
  EXPECT_TRUE(DirEntries().empty());
}

TEST_F(MediaSetup, TemporaryNamesFitWhateverTheFinalName) {
  const std::string longName = std::string(247, 'x') + ".3gp";  // a legal name of 251 bytes
  std::string error;
  std::string temp = CreateTempOutput(Path(longName), error);
  ASSERT_FALSE(temp.empty()) << error;
  EXPECT_LE(fs::path(temp).filename().string().size(), 255u);
  EXPECT_TRUE(IsTempOutputName(fs::path(temp).filename()));
  const std::pair<const char*, bool> names[] = {
      {".a.3gp.velmora-123-AbC9xZ.part", true}, {"a.3gp.part", false}, {".velmora-1-abcdef.part", false},
      {".a.velmora-0-abcdef.part", false},       {".a.velmora-12-abc.part", false}, {".a.velmora-x-abcdef.part", false}};
  for (const auto& [name, ours] : names) EXPECT_EQ(IsTempOutputName(name), ours) << name;
}

}  // namespace
}  // namespace velmora::test
