// Recording dates as containers and phones write them, read as seconds since the epoch.
#include <gtest/gtest.h>

#include <optional>

#include "engine/recording_date.h"

namespace velmora::test {
namespace {

TEST(RecordingDate, ReadsContainerAndPhoneDatesInUtc) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      // What the libraries' demuxers give for a container's creation time.
      {"2019-03-04T05:06:07.000000Z", 1551675967},
      {"2019-03-04T05:06:07Z", 1551675967},
      {"2019-03-04 05:06:07", 1551675967},  // no zone: containers store UTC
      // A phone's creation date carries its local zone.
      {"2021-07-14T16:45:10+0200", 1626273910},
      {"2021-07-14T16:45:10+02:00", 1626273910},
      {"2021-07-14T16:45:10+02", 1626273910},
      {"2021-07-14T16:45:10-0530", 1626300910},
      {"2021-07-14T16:45:10.123+0000", 1626281110},
      {"2020-02-29T23:59:59Z", 1583020799},
      {"2016-12-31T23:59:60Z", 1483228800},  // a leap second
      // Not dates, or no date at all.
      {"", std::nullopt},
      {"2021-07-14", std::nullopt},
      {"2021-02-29T12:00:00Z", std::nullopt},
      {"2021-07-14T24:00:00Z", std::nullopt},
      {"2021-07-14T16:45:10+2", std::nullopt},
      {"2021-07-14T16:45:10+02:0", std::nullopt},
      {"2021-07-14T16:45:10Z later", std::nullopt},
      {"2021-07-14T16:45:10.", std::nullopt},
      {"21-07-14T16:45:10Z", std::nullopt},
      {"1970-01-01T00:00:00.000000Z", std::nullopt},  // cameras without a clock
      {"1904-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRecordingDate(c.text), c.seconds) << '"' << c.text << '"';
}

}  // namespace
}  // namespace velmora::test
