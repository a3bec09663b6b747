/*
 * Exercises the loader that opens the media libraries from a folder (or by the system's search
 * when the folder is empty) and binds their functions into the lav:: pointers, and the small
 * helpers it relies on. Each fixture test loads into a fresh scratch folder and unloads in
 * TearDown. The failure tests check the exact error text for a dangling file, a non-library file
 * and a library lacking a symbol, and check that a failed load leaves every pointer null. Separate
 * tests cover log level mapping in both directions, SplitFirst and FileSizeOf.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "medialib/binding_unit.h"
#include "medialib/functions.h"
#include "medialib/loader.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;
using namespace velmora::medialib;

namespace {

class LoaderTest : public ::testing::Test {
 protected:
  // Unloading after every test matters because a second load returns at once, so a state left
  // loaded would hide the next test's failure.
  void TearDown() override { UnloadMediaLibraries(); }
  // Samples one bound pointer from each of three libraries; an unload or failed load must reset
  // them all to null.
  void ExpectNothingLoaded() {
    EXPECT_FALSE(MediaLibrariesLoaded());
    EXPECT_EQ(lav::avutil_version, nullptr);
    EXPECT_EQ(lav::avcodec_alloc_context3, nullptr);
    EXPECT_EQ(lav::sws_getContext, nullptr);
  }
  velmora::test::ScratchDir scratch_{"libs"};
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path folder_ = scratch_.path();
};

TEST_F(LoaderTest, LoadsEveryLibraryAndBindsEveryFunction) {
  ASSERT_TRUE(LoadMediaLibraries(folder_.string(), 1)) << MediaLibrariesError();
  EXPECT_TRUE(MediaLibrariesLoaded());
  EXPECT_EQ(MediaLibrariesError(), "");
  // The library version packs the major number above bit 16, so shifting by 16 compares majors
  // only.
  EXPECT_EQ(lav::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(lav::avfilter_version() >> 16, unsigned(LIBAVFILTER_VERSION_MAJOR));
  // The library's default threshold (information) read back in our numbering.
  EXPECT_EQ(CurrentLogLevel.load(), 1);
  UnloadMediaLibraries();
  ExpectNothingLoaded();
}

TEST_F(LoaderTest, UnversionedNamesLoadTheDevelopmentLinks) {
  EXPECT_TRUE(LoadMediaLibraries("", 0)) << MediaLibrariesError();
}

TEST_F(LoaderTest, SecondLoadReturnsAtOnceWithoutTouchingFiles) {
  ASSERT_TRUE(LoadMediaLibraries("", 1));
  // A garbage file in the folder would make a real load fail, so success proves the folder was
  // never read.
  std::ofstream(folder_ / "libavutil.so.57") << "not a library";
  EXPECT_TRUE(LoadMediaLibraries(folder_.string(), 1));
  EXPECT_EQ(MediaLibrariesError(), "");
}

TEST_F(LoaderTest, MissingLibraryFileNamesItAndLeavesNothingLoaded) {
  std::string name = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
  // A dangling symlink: the name exists in the folder but opening it fails with "No such file or
  // directory".
  fs::create_symlink(folder_ / "gone", folder_ / name);
  EXPECT_FALSE(LoadMediaLibraries(folder_.string(), 1));
  // Expected text is the loader's prefix, the library name, then the dynamic loader's own message
  // with the full path.
  EXPECT_EQ(MediaLibrariesError(), "Load libraray " + name + " error: " + (folder_ / name).string() +
                                       ": cannot open shared object file: No such file or directory");
  ExpectNothingLoaded();
}

TEST_F(LoaderTest, ForeignFileGivesTheLoaderMessage) {
  std::string name = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
  // 4096 bytes of 'x' is a file but not an ELF object, so the dynamic loader's message mentions
  // ELF.
  std::ofstream(folder_ / name) << std::string(4096, 'x');
  EXPECT_FALSE(LoadMediaLibraries(folder_.string(), 1));
  std::string error = MediaLibrariesError();
  // rfind at position 0 returning 0 is a prefix check.
  EXPECT_EQ(error.rfind("Load libraray " + name + " error: " + (folder_ / name).string() + ":", 0), 0u)
      << error;
  EXPECT_NE(error.find("ELF"), std::string::npos) << error;
  ExpectNothingLoaded();
}

TEST_F(LoaderTest, MissingFunctionNamesFunctionAndFile) {
  std::string name = "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);
  // The stub defines only swscale_version, so binding stops at sws_getContext and the whole load
  // is undone.
  fs::copy_file(fs::path(VELMORA_STUB_DIR) / name, folder_ / name);
  EXPECT_FALSE(LoadMediaLibraries(folder_.string(), 1));
  EXPECT_EQ(MediaLibrariesError(), "Load function sws_getContext@" + name + " error: " +
                                       (folder_ / name).string() + ": undefined symbol: sws_getContext");
  ExpectNothingLoaded();
  // The failure is not sticky: the next load from the system succeeds.
  EXPECT_TRUE(LoadMediaLibraries("", 1)) << MediaLibrariesError();
}

// Each level of our numbering maps to one library level and back; library levels between ours fold
// down (warning to 1, verbose to 2), and values above 3 clamp to trace.
TEST(LibraryLevels, MapBothWays) {
  struct Case { int ours; int library; };
  for (Case c : {Case{-1, AV_LOG_QUIET}, {0, AV_LOG_ERROR}, {1, AV_LOG_INFO}, {2, AV_LOG_DEBUG},
                 {3, AV_LOG_TRACE}}) {
    EXPECT_EQ(LibraryLevelFromOurs(c.ours), c.library);
    EXPECT_EQ(OurLevelFromLibrary(c.library), c.ours);
  }
  EXPECT_EQ(OurLevelFromLibrary(AV_LOG_WARNING), 1);
  EXPECT_EQ(OurLevelFromLibrary(AV_LOG_VERBOSE), 2);
  EXPECT_EQ(LibraryLevelFromOurs(9), AV_LOG_TRACE);
}

// SplitFirst returns the text before the first separator; with remove the text keeps only what
// follows it (or becomes empty if there is none), without remove it stays whole.
TEST(SplitFirst, CasesTable) {
  struct Case { std::string text, separator; bool remove; std::string result, rest; };
  const Case cases[] = {
      {"a=b=c", "=", true, "a", "b=c"},
      {"a=b=c", "=", false, "a", "a=b=c"},
      {"abc", "=", true, "abc", ""},
      {"abc", "=", false, "abc", "abc"},
      {"=x", "=", true, "", "x"},
      {"00:10-00:20", "-", true, "00:10", "00:20"},
      {"a<>b", "<>", true, "a", "b"},
  };
  for (Case c : cases) {
    std::string text = c.text;
    EXPECT_EQ(SplitFirst(text, c.separator, c.remove), c.result) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

// A missing path and a folder both yield -1.
TEST(FileSizeOf, ExistingMissingAndFolder) {
  velmora::test::ScratchDir dir("size");
  fs::path file = dir / "file";
  std::ofstream(file) << "12345";
  EXPECT_EQ(FileSizeOf(file.string()), 5);
  fs::remove(file);
  EXPECT_EQ(FileSizeOf(file.string()), -1);
  EXPECT_EQ(FileSizeOf(dir.path().string()), -1);
}

}  // namespace
