/*
 * Hands argument lists held in memory to parse_cli and checks what comes back, without starting
 * the program. The parse helper flattens the two-way outcome into one record: an exit code or a
 * filled Cli, plus the text sent to each stream. The tests then cover refused lines, accepted
 * lines with their defaults and limits, and the flags that print something and end.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli.h"

namespace larkspire::cli_test {
namespace {

struct Parsed {
  int code = -1;  // -1: parsed into a Cli
  Cli cli;
  std::string out, err;
};

// The outcome holds either an int, the code to end with, or a Cli. With an int the cli field stays
// default-built, so a test has to check code before it reads cli.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  CliOutcome r = parse_cli(args, out, err);
  Parsed p;
  if (auto* code = std::get_if<int>(&r))
    p.code = *code;
  else
    p.cli = std::get<Cli>(r);
  p.out = out.str();
  p.err = err.str();
  return p;
}

TEST(CommandLine, UsageErrorsEndWithCode2) {
  // Several values lie one past a limit: 11 after scale 10, 9 after slot 8, 4294967296 = 2^32 and
  // 18446744073709551616 = 2^64 after the largest counts. Flags that exclude each other are listed
  // in both orders, as either may come first.
  const std::vector<std::vector<std::string>> cases = {
      {"--scale", "0"},
      {"--scale", "11"},
      {"--scale", "x"},
      {"--scale", "-1"},
      {"--scale", "0x3"},
      {"--slot", "0", "game.nes"},
      {"--slot", "9", "game.nes"},
      {"--slot", "3"},
      {"--no-resume"},
      {"--fullscreen", "--scale", "2"},
      {"--scale", "2", "--fullscreen"},
      {"--frames", "4294967296"},
      {"--frames", "-1"},
      {"--bench", "1.5"},
      {"--exit-after", "18446744073709551616"},
      {"--exit-after", "-1"},
      {"--frames", "010", "--frames", "3"},
      {"--headless", "--headless"},
      {"a.nes", "b.nes"},
      {"--unknown"},
      {"--frames"},
      {"-s", "2"},
  };
  for (const auto& args : cases) {
    Parsed p = parse(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(p.code, 2) << joined;
    // With position 0, rfind can match only at the very start, so this is a prefix test.
    EXPECT_EQ(p.err.rfind("error: ", 0), 0u) << joined << "-> " << p.err;
    EXPECT_NE(p.err.find("larkspire"), std::string::npos) << "usage line missing: " << p.err;
    EXPECT_TRUE(p.out.empty()) << joined;
  }
}

TEST(CommandLine, AcceptedLines) {
  Parsed none = parse({});
  ASSERT_EQ(none.code, -1);
  EXPECT_FALSE(none.cli.rom.has_value());
  EXPECT_EQ(none.cli.frames, 600u);
  EXPECT_TRUE(none.cli.library.empty());
  EXPECT_FALSE(none.cli.headless || none.cli.fullscreen || none.cli.no_resume || none.cli.mute);
  EXPECT_FALSE(none.cli.bench.has_value());

  Parsed lib = parse({"--library", "a", "--library", "b", "game.nes"});
  ASSERT_EQ(lib.code, -1) << lib.err;
  EXPECT_EQ(lib.cli.library, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lib.cli.rom, "game.nes");

  Parsed edges = parse({"--scale", "10", "--slot", "8", "--no-resume", "g.nes", "--frames", "0", "--exit-after", "0"});
  ASSERT_EQ(edges.code, -1) << edges.err;
  EXPECT_EQ(edges.cli.scale, 10u);
  EXPECT_EQ(edges.cli.slot, 8);
  EXPECT_TRUE(edges.cli.no_resume);
  EXPECT_EQ(edges.cli.frames, 0u);
  EXPECT_EQ(edges.cli.exit_after, 0u);

  // The largest 32-bit and 64-bit values must arrive whole; one more is refused above.
  Parsed big = parse({"--bench", "4294967295", "--exit-after", "18446744073709551615", "x.nes"});
  ASSERT_EQ(big.code, -1) << big.err;
  EXPECT_EQ(big.cli.bench, 4294967295u);
  EXPECT_EQ(big.cli.exit_after, 18446744073709551615u);

  Parsed head = parse({"--headless", "rom.zip", "--dump-screen", "out.png", "--frames", "7"});
  ASSERT_EQ(head.code, -1) << head.err;
  EXPECT_TRUE(head.cli.headless);
  EXPECT_EQ(head.cli.rom, "rom.zip");
  EXPECT_EQ(head.cli.dump_screen, "out.png");
  EXPECT_EQ(head.cli.frames, 7u);

  Parsed bench0 = parse({"--bench", "0", "x.nes"});
  ASSERT_EQ(bench0.code, -1);
  EXPECT_EQ(bench0.cli.bench, 0u);  // given, even though zero
}

TEST(CommandLine, HelpAndVersionEndWithCode0OnStdout) {
  for (const char* flag : {"--help", "-h"}) {
    Parsed p = parse({flag});
    EXPECT_EQ(p.code, 0);
    EXPECT_NE(p.out.find("Larkspire, an NES emulator"), std::string::npos);
    EXPECT_NE(p.out.find("--record-input"), std::string::npos);
    EXPECT_NE(p.out.find("600"), std::string::npos);
    EXPECT_NE(p.out.find("Settings \u203A Resume"), std::string::npos);
    EXPECT_TRUE(p.err.empty());
  }
  for (const char* flag : {"--version", "-V"}) {
    Parsed p = parse({flag});
    EXPECT_EQ(p.code, 0);
    EXPECT_EQ(p.out, "larkspire 1.0.0\n");
  }
}

}  // namespace
}  // namespace larkspire::cli_test
