#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "widgets/formats.h"

namespace trellis::formats_test {
namespace {

TEST(FormatThousands, GroupsOfThreeWithAtLeastSixDigits) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, "000 000"},
      {1234, "001 234"},
      {999999, "999 999"},
      {1000000, "1 000 000"},
      {1234567, "1 234 567"},
      {12345678, "12 345 678"},
      {std::numeric_limits<std::uint64_t>::max(), "18 446 744 073 709 551 615"},
  };
  for (const auto& tc : cases) EXPECT_EQ(format_thousands(tc.n), tc.text) << tc.n;
}

TEST(FormatDuration, MinutesOrHours) {
  struct Case {
    std::uint64_t s;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:00"},         {59, "0:59"},
      {60, "1:00"},        {3599, "59:59"},
      {3600, "1:00:00"},   {86400, "24:00:00"},
      {90061, "25:01:01"}, {std::numeric_limits<std::uint64_t>::max(), "5124095576030431:00:15"},
  };
  for (const auto& tc : cases) EXPECT_EQ(format_duration(tc.s), tc.text) << tc.s;
}

// Runs the body under a fixed time zone and puts the old one back.
class FormatWhen : public ::testing::Test {
 protected:
  void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (old) old_tz_ = old;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // A local wall-clock time in the zone in force.
  static std::chrono::system_clock::time_point local(int y, int mon, int d, int h, int min, int s = 0) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(mktime(&t));
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(FormatWhen, RelativeToToday) {
  for (const char* zone : {"UTC0", "EST5", "JST-9"}) {
    use_zone(zone);
    const auto now = local(2026, 1, 1, 10, 0);
    struct Case {
      std::chrono::system_clock::time_point when;
      const char* text;
    };
    const Case cases[] = {
        {local(2026, 1, 1, 9, 59, 59), "today 09:59"},      {local(2026, 1, 1, 23, 0), "today 23:00"},
        {local(2026, 1, 1, 0, 0), "today 00:00"},           {local(2025, 12, 31, 23, 59), "yesterday 23:59"},
        {local(2025, 12, 30, 18, 30), "Dec 30 2025 18:30"}, {local(2026, 3, 3, 14, 5), "Mar 3 14:05"},
        {local(1969, 7, 20, 20, 17), "Jul 20 1969 20:17"},
    };
    for (const auto& tc : cases) EXPECT_EQ(format_when(tc.when, now), tc.text) << zone;
  }
}

TEST_F(FormatWhen, SecondsAreDroppedNotRounded) {
  use_zone("UTC0");
  const auto now = local(2026, 5, 5, 12, 0);
  EXPECT_EQ(format_when(local(2026, 5, 5, 8, 7, 59) + std::chrono::milliseconds(999), now), "today 08:07");
  EXPECT_EQ(format_when(local(2026, 5, 4, 8, 7) - std::chrono::milliseconds(1), now), "yesterday 08:06");
}

TEST_F(FormatWhen, EachInstantUsesItsOwnOffsetAcrossDaylightSaving) {
  // Central Europe: clocks go forward at 02:00 on 29 March 2026.
  use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto now = local(2026, 3, 29, 0, 30);  // still winter time (UTC+1)
  // 23:30 the evening before, in winter time.
  EXPECT_EQ(format_when(local(2026, 3, 28, 23, 30), now), "yesterday 23:30");
  // Later today, after the change: summer time (UTC+2), still today by date.
  const auto later = local(2026, 3, 29, 23, 45);
  EXPECT_EQ(format_when(later, now), "today 23:45");
  // 23 hours after "now" in elapsed time, but counted by local dates.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(later - now).count(), 22 * 60 + 15);
  // Looking back from just after midnight following the change.
  const auto after = local(2026, 3, 30, 0, 10);
  EXPECT_EQ(format_when(local(2026, 3, 29, 1, 59), after), "yesterday 01:59");
  EXPECT_EQ(format_when(local(2026, 3, 29, 3, 0), after), "yesterday 03:00");
}

}  // namespace
}  // namespace trellis::formats_test
