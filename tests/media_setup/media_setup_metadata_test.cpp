// File metadata: what the settings write into an output's dictionary, and what they do not.
#include <string>

#include "tests/media_setup/media_setup_fixture.h"

namespace velmora::test {
namespace {

TEST_F(MediaSetup, MetadataGoesIntoTheOutputDictionary) {
  Set("title", std::string(600, 't').c_str());
  Set("author", "Ann Author");
  Set("copyright", "(c) Ann");
  Set("comment", "no comment");
  Set("album", "Holidays");
  Set("genre", (std::string(30, 'g') + "\xC3\xA9" + "more").c_str());  // 2-byte char at byte 31
  Set("timestamp", "2020-01-02T03:04:05Z");
  e.SetYear(2009);
  e.SetTrack(7);
  OpenOutput("out.avi");
  AVDictionary* m = Out().Context->metadata;
  EXPECT_EQ(Meta(m, "title"), std::string(511, 't'));
  EXPECT_EQ(Meta(m, "author"), "Ann Author");
  EXPECT_EQ(Meta(m, "artist"), "Ann Author");
  EXPECT_EQ(Meta(m, "copyright"), "(c) Ann");
  EXPECT_EQ(Meta(m, "comment"), "no comment");
  EXPECT_EQ(Meta(m, "album"), "Holidays");
  EXPECT_EQ(Meta(m, "date"), "2009");
  EXPECT_EQ(Meta(m, "track"), "7");
  EXPECT_EQ(Meta(m, "genre"), std::string(30, 'g'));  // never half a character
  EXPECT_EQ(Meta(m, "creation_time"), "2020-01-02T03:04:05.000000Z");
}

TEST_F(MediaSetup, UnsetMetadataIsNotWritten) {
  OpenOutput("out.avi");
  for (const char* key : {"title", "author", "artist", "date", "track", "genre", "creation_time"})
    EXPECT_EQ(Meta(Out().Context->metadata, key), "<unset>") << key;
}

}  // namespace
}  // namespace velmora::test
