// Size limits as people type them, and sizes as the front ends show them.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "app/core/size_limit.h"

using namespace velmora::core;

namespace {

// Plain units count in thousands and "i" units in 1024s, so 8MiB is 8 × 1048576 = 8388608; units
// ignore case, a trailing "B" is optional and spaces may surround the number and unit. 8000000000G
// is 8e18 bytes, still under INT64_MAX.
TEST(SizeLimit, ReadsDecimalAndBinaryUnitsInAnyCase) {
  const std::pair<const char*, int64_t> cases[] = {
      {"10M", 10000000},       {"25MB", 25000000},         {"500K", 500000},
      {"500KB", 500000},       {"2G", 2000000000},         {"2GB", 2000000000},
      {"123456", 123456},      {"10000", 10000},           {"10000b", 10000},
      {"1.5G", 1500000000},    {"0.29M", 290000},          {"25mb", 25000000},
      {"8 MB", 8000000},       {" 16m ", 16000000},        {"8MiB", 8388608},
      {"8mi", 8388608},        {"10KiB", 10240},           {"1.5GiB", 1610612736},
      {"5gi", 5368709120},     {"12G", 12000000000},       {"4.7GB", 4700000000},
      {"8000000000G", 8000000000000000000},
  };
  for (const auto& [text, expected] : cases) {
    int64_t bytes = -1;
    EXPECT_EQ(ParseSizeLimit(text, bytes), "") << text;
    EXPECT_EQ(bytes, expected) << text;
  }
}

// bytes starts at 42 so the check below can tell it was left untouched. Signs, exponents, "inf"
// and a unit split by spaces are refused; anything under 10000 bytes is below the smallest limit;
// 9300000000G is 9.3e18 bytes, past INT64_MAX.
TEST(SizeLimit, RefusesWhatIsNoUsableLimit) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "give a size"},       {"  ", "give a size"},     {"0", "smallest limit is 10 KB"},
      {"-5M", "give a size"},    {"+5M", "give a size"},    {"10X", "give a size"},
      {"M", "give a size"},      {".", "give a size"},      {"1.2.3M", "give a size"},
      {"1e6", "give a size"},    {"inf", "give a size"},    {"10 M B", "give a size"},
      {"5K", "smallest limit"},  {"9999", "smallest limit"}, {"9.99KB", "smallest limit"},
      {"0.000001G", "smallest limit"},
      {"9300000000G", "too large"}, {"99999999999999999999999", "too large"},
  };
  for (const auto& [text, reason] : cases) {
    int64_t bytes = 42;
    const std::string problem = ParseSizeLimit(text, bytes);
    EXPECT_NE(problem.find(reason), std::string::npos) << '"' << text << "\": " << problem;
    EXPECT_EQ(bytes, 42) << "left as it was: " << text;
  }
}

TEST(SizeLimit, ReadsThePointWhateverTheLocale) {
  // The current locale name is copied, since the text setlocale returns may be overwritten by the
  // next call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  int64_t bytes = 0;
  const std::string problem = ParseSizeLimit("1.5G", bytes);
  // The locale is restored right after the parse and before any check, whose comma decimal point
  // would otherwise stay in force.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(problem, "");
  EXPECT_EQ(bytes, 1500000000);
}

// Each listed limit after "No limit" must parse and come back unchanged through SizeText.
TEST(SizeLimit, TheWindowsChoicesAreLimits) {
  const ChoiceList& list = SizeLimitChoices();
  ASSERT_EQ(list.Items.front(), "No limit");
  EXPECT_EQ(list.DefaultIndex, 0);
  for (size_t i = 1; i < list.Items.size(); ++i) {
    int64_t bytes = 0;
    EXPECT_EQ(ParseSizeLimit(list.Items[i], bytes), "") << list.Items[i];
    EXPECT_EQ(SizeText(bytes), list.Items[i]) << "shown as listed";
  }
}

// Values are cut, never rounded up, to at most one decimal, shown only below 100 of a unit, and a
// ".0" is dropped: 99950 gives 99.9 KB, 830999 gives 830 KB, and INT64_MAX gives 9.2 EB.
TEST(SizeText, DecimalUnitsRoundedDown) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1 KB"},
      {10000, "10 KB"},
      {830000, "830 KB"},
      {830999, "830 KB"},
      {99950, "99.9 KB"},
      {999999, "999 KB"},  // never "1000 KB", nor a rounded-up "1 MB"
      {1000000, "1 MB"},
      {14200000, "14.2 MB"},  // tenths counted in whole numbers, not 14.1 from a double
      {14299999, "14.2 MB"},
      {24999999, "24.9 MB"},  // a file within a 25 MB limit never shows above it
      {25000000, "25 MB"},
      {26214400, "26.2 MB"},
      {500000000, "500 MB"},
      {1500000000, "1.5 GB"},
      {4700000000, "4.7 GB"},
      {123456789012345, "123 TB"},
      {INT64_MAX, "9.2 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

}  // namespace
