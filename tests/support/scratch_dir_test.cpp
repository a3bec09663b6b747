// The tests' scratch folder: where it is made, what it is called, and that nothing of
// it outlives its owner.
#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using velmora::test::ScratchDir;

namespace {

// Sets TMPDIR (nullptr: unsets it) for one scope.
class TmpdirAs {
 public:
  // Remembers any earlier value so the destructor can restore it, or unset TMPDIR if it was not
  // set.
  explicit TmpdirAs(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    value ? setenv("TMPDIR", value, 1) : unsetenv("TMPDIR");
  }
  ~TmpdirAs() { saved_ ? setenv("TMPDIR", saved_->c_str(), 1) : unsetenv("TMPDIR"); }

 private:
  std::optional<std::string> saved_;
};

// A TMPDIR naming the outer folder puts folders there; an empty or unset TMPDIR falls back to
// /tmp.
TEST(ScratchDir, IsANewEmptyFolderUnderTmpdirElseTmp) {
  ScratchDir outer("outer");
  const std::string chosen = outer.path().string();
  const struct {
    const char* tmpdir;
    fs::path parent;
  } cases[] = {{chosen.c_str(), outer.path()}, {"", "/tmp"}, {nullptr, "/tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "<unset>");
    TmpdirAs tmpdir(c.tmpdir);
    // Same label twice: the mkdtemp suffix still makes the two paths differ.
    ScratchDir a("x"), b("x");
    EXPECT_EQ(a.path().parent_path(), c.parent);
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_TRUE(fs::is_empty(a.path()));
  }
}

TEST(ScratchDir, NameTellsTheLabelAndTheTest) {
  ScratchDir dir("probe");
  const std::string name = dir.path().filename().string();
  // rfind at position 0 returning 0 is a prefix check on label, suite and test name.
  EXPECT_EQ(name.rfind("velmora-probe-ScratchDir.NameTellsTheLabelAndTheTest-", 0), 0u) << name;
}

// A parameterised test's name holds "/": the folder must still sit right under TMPDIR.
class ScratchDirNamed : public ::testing::TestWithParam<const char*> {};

// Parameters such as "a/b" and "../up", and the parameterised test's own name, which holds "/",
// must all collapse into one folder name directly under TMPDIR.
TEST_P(ScratchDirNamed, NoSlashFromTheTestNameReachesTheFolderName) {
  ScratchDir outer("outer");
  // Declared after outer, so TMPDIR is restored before outer goes, and dir, made last, is removed
  // first.
  TmpdirAs tmpdir(outer.path().c_str());
  ScratchDir dir(GetParam());
  EXPECT_EQ(dir.path().parent_path(), outer.path());
  const std::string name = dir.path().filename().string();
  EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"),
            std::string::npos)
      << name;
  EXPECT_EQ(name.rfind("velmora-", 0), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScratchDirNamed, ::testing::Values("plain", "a/b", "../up", "sp ace"));

// The locked folder with mode 0 blocks the first removal of its contents, so the destructor has to
// open it up and retry while the exception unwinds the scope.
TEST(ScratchDir, GoesWithEverythingInItWhateverEndsTheScope) {
  ScratchDir outer("outer");
  TmpdirAs tmpdir(outer.path().c_str());
  fs::path made;
  EXPECT_THROW(
      {
        ScratchDir dir("thrown");
        made = dir.path();
        fs::create_directories(dir / "deep" / "er");
        std::ofstream(dir / "deep" / "er" / "file") << "data";
        // A folder its test locked, with a file in it.
        fs::create_directory(dir / "locked");
        std::ofstream(dir / "locked" / "file") << "data";
        chmod((dir / "locked").c_str(), 0);
        throw std::runtime_error("the test threw");
      },
      std::runtime_error);
  // A non-empty path proves the body ran up to the throw.
  EXPECT_FALSE(made.empty());
  EXPECT_FALSE(fs::exists(made));
  // Nothing of the removed folder is left beside it in outer.
  EXPECT_TRUE(fs::is_empty(outer.path()));
}

TEST(ScratchDir, MovedOwnershipRemovesExactlyOnce) {
  ScratchDir outer("outer");
  TmpdirAs tmpdir(outer.path().c_str());
  fs::path first, second;
  {
    ScratchDir a("a");
    first = a.path();
    // Moving leaves a with an empty path, so its destructor removes nothing.
    ScratchDir b(std::move(a));
    EXPECT_EQ(b.path(), first);
    EXPECT_TRUE(a.path().empty());
    ScratchDir c("c");
    second = c.path();
    c = std::move(b);  // c's own folder goes now, first lives on in c
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_EQ(c.path(), first);
  }
  // Only c still owned the first folder; a and b were emptied, so it was removed exactly once.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::is_empty(outer.path()));
}

}  // namespace
