// Refused outputs: conflicting picture options, unknown formats and encoders, paths
// that cannot be written, and outputs that would overwrite an input or another output.
// A refusal leaves nothing on disk and no entry in the output table.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The single quotes make an empty description visible in failure messages.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Each case builds a fresh folder with one input and one kept output, then fails a second open.
// After the failure, the text must match, the count must stay 1, slot 1 must have no context or
// streams, the blocking file must be unchanged, and the folder must hold only the prepared
// entries.
TEST_F(MediaSetup, RefusedOutputsLeaveNoTraceAndNoTableEntry) {
  std::string blocker = Path("plain-file");
  std::string folder = Path("folder.avi");
  const std::string padMessage =
      "Cannot enable pad options and the filters which resize frame at the same time. "
      "(crop, rotate, scale, transpose, etc.)";
  struct Case {
    std::vector<std::pair<const char*, const char*>> options;
    std::string name;
    std::string error;
  };
  // The cases cover these refusals: crop bands with any filter, pad bands with a resizing filter,
  // an unknown extension, codec names of the wrong kind or unknown, malformed rate control
  // overrides, a path under a regular file, a path that is a folder, and an image name without a
  // number pattern.
  const std::vector<Case> cases = {
      {{{"vfilters", "hflip"}, {"croptop", "10"}}, "a.avi",
       "Cannot enable crop options and filters at the same time."},
      {{{"vfilters", "Scale=320:240"}, {"padtop", "8"}}, "a.avi", padMessage},
      {{}, "x.unknownext", "Unable to find a suitable output format for '" + Path("x.unknownext") + "'"},
      {{{"vcodec", "x"}}, "a.avi", "new_video_stream fail: Unknown encoder 'x'"},
      {{{"vcodec", "mp2"}}, "a.avi", "new_video_stream fail: Invalid encoder type 'mp2'"},
      {{{"acodec", "nosuchcodec"}}, "a.avi", "new_audio_stream fail: Unknown encoder 'nosuchcodec'"},
      {{{"acodec", "mpeg4"}}, "a.avi", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
      {{{"rc_override", "0,100"}}, "a.avi", "new_video_stream fail: error parsing rc_override"},
      {{{"rc_override", "5"}}, "a.avi", "new_video_stream fail: error parsing rc_override"},
      {{}, "plain-file/out.3gp", "Could not open '" + blocker + "/out.3gp': Not a directory"},
      {{}, "folder.avi", "Could not open '" + folder + "': Is a directory"},
      {{}, "frame.png",
       Path("frame.png") +
           ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
           "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
           "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    e.ResetSettings();
    // The folder is emptied before each case, so no file left by an earlier case can satisfy
    // DirEntries.
    fs::remove_all(dir);
    fs::create_directory(dir);
    WriteAll(blocker, "not a folder");
    fs::create_directory(folder);
    OpenInput("mpeg4_mp3.avi");
    OpenOutput("kept.avi");  // a failure must not disturb an earlier output
    for (const auto& [name, value] : c.options) Set(name, value);
    Set("f", nullptr);  // no forced format
    EXPECT_FALSE(e.OpenOutputFile(Path(c.name)));
    EXPECT_EQ(e.LastError, c.error);
    EXPECT_EQ(e.Settings.OutputFileCount, 1);
    EXPECT_EQ(e.Settings.OutputFiles[1].Context, nullptr);
    EXPECT_TRUE(e.Settings.OutputFiles[1].Streams.empty());
    EXPECT_EQ(ReadAll(blocker), "not a folder");
    // Outputs are created by the run: the earlier one has nothing on disk yet either.
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"folder.avi", "plain-file"}));
    EXPECT_EQ(Kinds(0), "va");
  }
}

// A pad band may be combined with a filter that does not resize, and "scalex" is not "scale". A
// resizing crop filter is also accepted while no crop or pad band is set.
TEST_F(MediaSetup, FiltersThatDoNotResizeMayBeCombinedWithPads) {
  OpenInput("mpeg4_mp3.avi");
  Set("vfilters", "scalex=1");
  Set("padtop", "8");
  OpenOutput("a.avi");
  EXPECT_TRUE(e.Settings.UsingVFilters);
  e.ResetSettings();
  OpenInput("mpeg4_mp3.avi");
  Set("vfilters", "crop=100:100");  // resizes, but no crop or pad band is set
  OpenOutput("b.avi");
  EXPECT_TRUE(e.Settings.UsingVFilters);
}

// The cases show that each comma-separated filter's name, before any "=", is matched whole and
// without regard to case. So "SCALE" matches, "ecrop" and "scalex" do not, and an empty
// description has no resizing filter.
TEST(ResizingFilter, NamesAreComparedWholeAndIgnoringCase) {
  const std::pair<const char*, bool> cases[] = {
      {"Scale=320:240", true},
      {"scalex=1", false},
      {"crop=100:100:0:0", true},
      {"hflip,transpose=1", true},
      {"rotate", true},
      {"hflip,SCALE", true},
      {"eq=contrast=1.5,hflip", false},
      {"pad=400:300", false},
      {"ecrop", false},
      {"", false},
  };
  for (const auto& [description, resizes] : cases)
    EXPECT_EQ(TCustomFFmpeg::HasResizingFilter(description), resizes) << Quote(description);
}

// An unknown extension is refused until "f" names the container. The forced name is then consumed,
// so the next unknown extension is refused again.
TEST_F(MediaSetup, ForcedFormatNamesTheContainerAndIsConsumed) {
  EXPECT_FALSE(e.OpenOutputFile(Path("x.unknownext")));
  Set("f", "avi");
  OpenOutput("x.unknownext");
  EXPECT_STREQ(Out().Context->oformat->name, "avi");
  EXPECT_EQ(e.Settings.OutputFormat, nullptr);
  EXPECT_FALSE(e.OpenOutputFile(Path("y.unknownext")));
}

// The output is matched against the input as the same file even when it is written with "./",
// through a symlink, or with a "file:" prefix on either side. The message repeats both names
// exactly as they were given.
TEST_F(MediaSetup, OutputThatIsAnInputIsRefusedBeforeWriting) {
  std::string original = Path("clip.avi");
  const std::string bytes = ReadAll(Fixture("mpeg4_mp3.avi"));
  // The link points at a path that is only written inside the loop, so it resolves by the time
  // each case runs.
  fs::create_symlink(original, Path("link.avi"));
  struct Case {
    std::string input, output;
  };
  const Case cases[] = {
      {original, original},
      {original, dir + "/./clip.avi"},
      {original, Path("link.avi")},
      {original, "file:" + original},
      {"file:" + original, original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    e.ResetSettings();
    WriteAll(original, bytes);  // a case that failed may have destroyed it
    ASSERT_TRUE(e.OpenInputFile(c.input)) << e.LastError;
    EXPECT_FALSE(e.OpenOutputFile(c.output));
    EXPECT_EQ(e.LastError, "Output file '" + c.output + "' is the same file as input '" + c.input + "'");
    EXPECT_EQ(e.Settings.OutputFileCount, 0);
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"clip.avi", "link.avi"}));
    EXPECT_TRUE(ReadAll(original) == bytes) << "the input was changed";
  }
}

TEST_F(MediaSetup, SameOutputTwiceIsRefused) {
  // A second output path spelled with "./" is caught as the same file. DirEntries stays empty
  // because opening an output writes nothing yet.
  for (const std::string& again : {Path("out.avi"), dir + "/./out.avi"}) {
    SCOPED_TRACE(again);
    e.ResetSettings();
    OpenOutput("out.avi");
    EXPECT_FALSE(e.OpenOutputFile(again));
    EXPECT_EQ(e.LastError, "Output file '" + again + "' is already an output of this task");
    EXPECT_EQ(e.Settings.OutputFileCount, 1);
    EXPECT_TRUE(DirEntries().empty());
  }
}

}  // namespace
}  // namespace velmora::test
