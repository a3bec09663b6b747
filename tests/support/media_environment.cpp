// Every test program that links this loads the media libraries before its tests and
// unloads them after, exactly as the application does at start and close.
#include "support/media_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "medialib/loader.h"

namespace velmora::test {
namespace {

class MediaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(medialib::LoadMediaLibraries("", 1)) << medialib::MediaLibrariesError();
  }
  void TearDown() override { medialib::UnloadMediaLibraries(); }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

}  // namespace

std::string FixtureDir() {
  const char* dir = std::getenv("VELMORA_FIXTURES");
  return dir && *dir ? dir : "fixtures";
}

std::string Fixture(const std::string& name) {
  std::string path = FixtureDir() + "/" + name;
  if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing fixture " << path;
  return path;
}

}  // namespace velmora::test
