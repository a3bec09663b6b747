// A test's own scratch folder: new and empty when made, gone with everything in it when
// its owner goes, whether the test passed, failed or threw. Made under $TMPDIR (else
// /tmp) so that a run given its own TMPDIR can check nothing was left behind.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velmora::test {

class ScratchDir {
 public:
  // The folder's name tells the suite (label) and the running test, if any:
  // velmora-<label>-<Suite.Test>-XXXXXX.
  explicit ScratchDir(std::string_view label) {
    std::string pattern = (Root() / ("velmora-" + NamePart(label) + TestPart() + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder " + pattern);
    path_ = pattern;
  }
  ~ScratchDir() { Remove(); }

  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDir& operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  // Only letters, digits, '.', '_' and '-' survive; anything else (a parameterised
  // test's "/" above all) becomes '_', and long names are cut.
  static std::string NamePart(std::string_view text) {
    std::string name(text.substr(0, 80));
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
    return name;
  }

  static std::filesystem::path Root() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
  }

  static std::string TestPart() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? "-" + NamePart(std::string(test->test_suite_name()) + "." + test->name()) : "";
  }

  // A folder a test locked (no write or search permission) is opened up and removed.
  void Remove() noexcept {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) {
      OpenUp();
      error.clear();
      std::filesystem::remove_all(path_, error);
    }
    if (error) ADD_FAILURE() << "scratch folder " << path_ << " not removed: " << error.message();
    path_.clear();
  }

  void OpenUp() noexcept {
    namespace fs = std::filesystem;
    std::error_code ignored;
    std::vector<fs::path> folders{path_};
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
      for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) folders.push_back(it->path());
    }
  }

  std::filesystem::path path_;
};

}  // namespace velmora::test
