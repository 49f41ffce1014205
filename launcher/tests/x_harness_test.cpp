// The end-to-end harness itself: tests that run at the same moment must each
// get an X server of their own, or their windows cover each other.
#include "x_harness.h"

#include <array>

namespace larkspire::x_harness_test {
namespace {

using namespace xtest;

TEST(XHarness, ServersStartedTogetherAreEachTheirOwn) {
  const std::optional<fs::path> xvfb = find_tool("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
  XInitThreads();
  char tmpl[] = "/tmp/larkspire-xharness-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  constexpr std::size_t kServers = 4;
  std::array<XServer, kServers> servers;
  std::array<bool, kServers> started{};
  {
    std::vector<std::jthread> starts;
    for (std::size_t i = 0; i < kServers; ++i) {
      fs::create_directories(dir / std::to_string(i));
      starts.emplace_back([&, i] { started[i] = servers[i].start(*xvfb, dir / std::to_string(i)); });
    }
  }
  for (std::size_t i = 0; i < kServers; ++i) {
    ASSERT_TRUE(started[i]) << "server " << i << " did not start";
    // Still running: a server that lost its display number has ended.
    EXPECT_EQ(waitpid(servers[i].pid, nullptr, WNOHANG), 0) << "server " << i << " ended";
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(servers[i].display, servers[j].display);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace larkspire::x_harness_test
