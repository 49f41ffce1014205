/*
 * Turns counts, durations and time points into short display texts. The first two are plain
 * arithmetic, while times go through the local calendar, with month names from a fixed C locale.
 * The format_when without a now reads the clock and hands over to the other, which does the work.
 */
#include "widgets/formats.h"

#include <fmt/format.h>
#include <locale.h>
#include <time.h>

namespace trellis {

std::string format_thousands(std::uint64_t count) {
  const std::string digits = fmt::format("{:06}", count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const std::size_t after = digits.size() - i;
    // A space goes in wherever a multiple of three digits remains: 1234 is padded to "001234" and
    // becomes "001 234".
    if (i > 0 && after % 3 == 0) out.push_back(' ');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_duration(std::uint64_t s) {
  const std::uint64_t hours = s / 3600, minutes = (s / 60) % 60, seconds = s % 60;
  if (s >= 3600) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{}:{:02}", s / 60, seconds);
}

namespace {

std::int64_t floor_seconds(std::chrono::system_clock::time_point tp) {
  // Rounds down rather than towards zero, so half a second before the epoch is -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch()).count();
}

// The English month names whatever locale the process has set.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

std::string strftime_text(const char* pattern, const struct tm& t) {
  char buf[64];
  // A result that does not fit gives n = 0, hence an empty string.
  const std::size_t n = strftime_l(buf, sizeof buf, pattern, &t, c_locale());
  return std::string(buf, n);
}

std::chrono::year_month_day local_date(const struct tm& t) {
  return std::chrono::year_month_day{std::chrono::year{t.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(t.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(t.tm_mday)}};
}

}  // namespace

std::string format_when(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
  const time_t w = static_cast<time_t>(floor_seconds(when));
  const time_t n = static_cast<time_t>(floor_seconds(now));
  struct tm wt {
  }, nt{};
  if (!localtime_r(&w, &wt) || !localtime_r(&n, &nt)) return "";
  const auto wdate = local_date(wt), today = local_date(nt);
  // Steps back one calendar day, not 24 hours, so month ends and clock changes come out right:
  // March 1 gives the last of February.
  const auto yesterday = std::chrono::year_month_day{std::chrono::sys_days{today} - std::chrono::days{1}};
  const std::string time = strftime_text("%H:%M", wt);
  if (wdate == today) return "today " + time;
  if (wdate == yesterday) return "yesterday " + time;
  if (wdate.year() == today.year()) return fmt::format("{} {}", strftime_text("%b %-d", wt), time);
  return fmt::format("{} {}", strftime_text("%b %-d %Y", wt), time);
}

std::string format_when(std::chrono::system_clock::time_point when) {
  return format_when(when, std::chrono::system_clock::now());
}

}  // namespace trellis
