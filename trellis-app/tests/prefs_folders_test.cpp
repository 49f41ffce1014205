/*
 * Checks how a per-user folder path is built from two environment-style strings passed as plain
 * arguments, so no case touches the process environment. An absolute first value wins, otherwise
 * an absolute second one with .config added, and with neither there is no folder.
 */
#include <gtest/gtest.h>

#include "prefs/folders.h"

namespace prefs_folders_test {
namespace {

TEST(UserFolder, FromVariablesOrHome) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/larkspire"},
      {"/x/cfg/", "/home/u", "/x/cfg/larkspire"},
      {nullptr, "/home/u", "/home/u/.config/larkspire"},
      {"", "/home/u", "/home/u/.config/larkspire"},
      {"relative/cfg", "/home/u", "/home/u/.config/larkspire"},
      {"/x/cfg", nullptr, "/x/cfg/larkspire"},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {nullptr, "home-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " | " + (c.home ? c.home : "(unset)"));
    auto got = trellis::user_folder(c.xdg, c.home, ".config", "larkspire");
    // Fatal on purpose: the comparison below dereferences want whenever got holds a path.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->lexically_normal(), std::filesystem::path(*c.want));
    }
  }
}

}  // namespace
}  // namespace prefs_folders_test
