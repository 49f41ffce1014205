/*
 * Checks the cheat list from its packed bytes to the cheats found for a game. A small hand-made
 * list drives the lookup by CRC and by file name, and streams packed on the spot, some of them
 * then damaged, drive the inflating. The last test walks the built-in list line by line with its
 * own small reader, so it does not lean on the lookup it goes on to try.
 */
#include "cheatdb/cheatdb.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <string>

#include "cheats/cheat.h"

using larkspire::CheatDbEntry;

namespace cheatdb_test {
namespace {

// An @ line opens a game: its name, a tab, then its CRCs parted by commas. The irregular lines are
// on purpose: a CRC listed under two games, a space after a CRC, a line ending in \r\n, one
// without a tab, and no newline at the end.
const std::string kList =
    "#larkspire-cheats 1\n"
    "#source https://example.org 0123 2026-01-01\n"
    "@Early Name\t11111111\n"
    "Early\tAAAAAA\n"
    "@1942 (Japan, USA)\t\n"
    "Lives\t0432:02\n"
    "no tab here\n"
    "Tabs\tPOPOPO\tkept\r\n"
    "@Zelda_ Hack_\t22222222,0ABC1234\n"
    "Hack\tSXIOPO\n"
    "@Twice\t0ABC1234\n"
    "Second\tGOSSIP\n"
    "@Late\t33333333 \n"
    "Late CRC\tZZZZZZ\n"
    "@Bare\n"
    "Bare cheat\tAEAEAE\n"
    "@Last\t44444444\n"
    "Final\t0001:01";

std::string gzip(std::string_view text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // A single deflate call finishes the stream only if all the output fits, so the buffer starts at
  // zlib's upper bound and is cut to the real length afterwards.
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Only a view: the string has to outlive the span.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(CheatDbLookup, CrcBeatsNameAndTheFirstMatchWins) {
  struct Case {
    const char* name;
    std::uint32_t crc;
    std::string rom;
    std::vector<CheatDbEntry> want;
  };
  // A CRC match anywhere beats a name match, even one further up. For names, folder and extension
  // go and forbidden characters become underscores: "Zelda: Hack?" is looked up as "Zelda_ Hack_".
  // A cheat line is split at its first tab only, so "POPOPO\tkept" stays whole while the \r goes.
  const Case cases[] = {
      {"leading zero; first of two lines", 0x0ABC1234, "x/Other.nes", {{"Hack", "SXIOPO"}}},
      {"name when no crc", 0x99999999, "roms/1942 (Japan, USA).nes", {{"Lives", "0432:02"}, {"Tabs", "POPOPO\tkept"}}},
      {"forbidden characters", 0x99999999, "roms/Zelda: Hack?.nes", {{"Hack", "SXIOPO"}}},
      {"late crc beats early name", 0x33333333, "Early Name.nes", {{"Late CRC", "ZZZZZZ"}}},
      {"game line without a tab", 0x99999999, "Bare.zip", {{"Bare cheat", "AEAEAE"}}},
      {"last group ends with the text", 0x44444444, "", {{"Final", "0001:01"}}},
      {"unknown game", 0x12345678, "Nothing.nes", {}},
      {"no file name, no name match", 0x99999999, "roms/..", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(larkspire::find_cheats_in(kList, c.crc, c.rom), c.want) << c.name;
}

TEST(CheatDbInflate, RefusesBrokenStreams) {
  auto good = gzip("@A\t00000001\nx\tAAAAAA\n");
  // The sound stream has to pass first, or the refusals below would prove nothing.
  ASSERT_TRUE(larkspire::inflate_cheat_text(bytes(good), 1 << 20));
  struct Case {
    const char* name;
    std::string stream;
    std::size_t cap;
  };
  // The byte 0xff occurs nowhere in UTF-8. The 100'000 equal letters pack into very little, so the
  // cap has to hold for the inflated size.
  const Case cases[] = {
      {"not gzip", "plain text, not a stream", 1 << 20},
      {"truncated", good.substr(0, good.size() / 2), 1 << 20},
      {"bad utf-8", gzip("@A\t\nb\xff\tAAAAAA\n"), 1 << 20},
      {"over the cap", gzip(std::string(100'000, 'a')), 50'000},
  };
  for (const auto& c : cases) EXPECT_FALSE(larkspire::inflate_cheat_text(bytes(c.stream), c.cap)) << c.name;
}

// The committed list: every code must be one the console accepts, names
// unique, and every game must hold a cheat.
TEST(CheatDbBuiltin, EveryCodeParsesAndEveryGameHasCheats) {
  const std::string& text = larkspire::load_cheat_database();
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.starts_with("#larkspire-cheats 1\n#source https://"));
  // The loop below relies on this: each search for a newline finds one, so end is a real position.
  ASSERT_EQ(text.back(), '\n');
  std::set<std::string> names;
  std::size_t games = 0, cheats = 0, in_game = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ASSERT_EQ(line.find('\r'), std::string::npos);
    if (line.starts_with("#")) {
      ASSERT_EQ(games, 0u) << line;
      continue;
    }
    if (line.starts_with("@")) {
      // A game's count is complete only when the next game starts; the last one is checked after
      // the loop.
      if (games) {
        ASSERT_GT(in_game, 0u) << "a game without cheats before " << line;
      }
      auto tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      ASSERT_TRUE(names.insert(line.substr(1, tab - 1)).second) << "repeated name " << line;
      ++games;
      in_game = 0;
      continue;
    }
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    ASSERT_GT(games, 0u);
    auto parsed = nes::parse_cheats(line.substr(tab + 1));
    ASSERT_TRUE(parsed) << "refused code: " << line;
    ++cheats;
    ++in_game;
  }
  EXPECT_GT(in_game, 0u);
  EXPECT_GT(games, 1500u);
  EXPECT_GT(cheats, 30000u);

  // A known game by its header-less CRC, and by its file name.
  auto by_crc = larkspire::find_builtin_cheats(0x3D564757, "whatever.nes");
  ASSERT_FALSE(by_crc.empty());
  EXPECT_EQ(by_crc.front(), (CheatDbEntry{"Your Team Runs Faster", "ZEEXIPIE"}));
  // No game is found under CRC 0, so the name decides and has to lead to the same cheats.
  EXPECT_EQ(larkspire::find_builtin_cheats(0, "roms/10-Yard Fight (USA, Europe).nes"), by_crc);
}
}  // namespace cheatdb_test
