#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "prefs/toml_read.h"

namespace prefs_toml_read_test {
namespace {

using trellis::kMaxTomlDepth;
using trellis::measure_toml;

// Far above every text here: the depth alone decides.
constexpr std::uint64_t kRoomy = 64u << 20;

auto parse_toml(std::string_view text) { return trellis::parse_toml(text, kRoomy); }

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A dotted name of n parts: a.a.a...
std::string dotted(std::size_t n) {
  std::string out = "a";
  out += repeat(".a", n - 1);
  return out;
}

// The shapes that drive the library's recursion, at the limit and far past
// it (the key of 60,000 parts overflowed the stack inside the library).
struct Shape {
  const char* name;
  std::string text;
  bool refused;
};

std::vector<Shape> shapes() {
  const std::size_t ok = kMaxTomlDepth, over = 60000;
  return {
      // A key part counts two levels, as a table header part does.
      {"dotted key at the limit", dotted(ok / 2) + " = 1\n", false},
      {"dotted key over the limit", dotted(ok / 2 + 1) + " = 1\n", true},
      {"dotted key of 60,000 parts", dotted(over) + " = 1\n", true},
      {"quoted parts", repeat("\"x\".", over) + "y = 1\n", true},
      {"blanks around the dots", "a" + repeat(" . a", over) + " = 1\n", true},
      {"a key under a header at the limit", "[" + dotted(ok) + "]\nx = 1\n", true},
      {"table header of 60,000 parts", "[" + dotted(over) + "]\n", true},
      {"array of tables header", "[[" + dotted(over) + "]]\n", true},
      // The library reads past a byte-order mark; so must the measure.
      {"header after a byte-order mark", "\xEF\xBB\xBF[[" + dotted(over) + "]]\n", true},
      {"header and key adding up", "[" + dotted(40) + "]\n" + dotted(40) + " = 1\n", true},
      {"nested arrays", "x = " + repeat("[", over) + repeat("]", over) + "\n", true},
      {"nested arrays at the limit", "x = " + repeat("[", ok - 2) + repeat("]", ok - 2) + "\n", false},
      {"nested inline tables", "x = " + repeat("{a=", over) + "1" + repeat("}", over) + "\n", true},
      {"dotted keys in inline tables", "x = {" + dotted(over) + " = 1}\n", true},
      {"arrays of inline tables", "x = " + repeat("[{a=", 40) + "1" + repeat("}]", 40) + "\n", true},
      {"many flat keys",
       [] {
         std::string t;
         for (int i = 0; i < 20000; ++i) t += "k" + std::to_string(i) + " = [1, 2, {a = \"b\"}]\n";
         return t;
       }(),
       false},
  };
}

TEST(TomlRead, DeepOrHugeDocumentsAreRefusedNotParsed) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    auto parsed = parse_toml(s.text);
    EXPECT_EQ(!parsed, s.refused) << (parsed ? "" : parsed.error().full());
    if (!parsed && s.refused) {
      EXPECT_TRUE(parsed.error().full().starts_with("nested ")) << parsed.error().full();
    }
  }
}

// The nodes of a parsed document, walked without recursion.
std::size_t node_count(const toml::table& root) {
  std::size_t nodes = 0;
  std::vector<const toml::node*> todo{&root};
  while (!todo.empty()) {
    const toml::node* node = todo.back();
    todo.pop_back();
    ++nodes;
    if (const toml::table* t = node->as_table())
      for (const auto& [k, v] : *t) todo.push_back(&v);
    if (const toml::array* a = node->as_array())
      for (const auto& v : *a) todo.push_back(&v);
  }
  return nodes;
}

// `unit` repeated after `head` to fill `size` bytes, closed by `tail` and
// padded out with a comment.
std::string filled(std::string_view head, std::string_view unit, std::string_view tail, std::size_t size) {
  std::string out(head);
  while (!unit.empty() && out.size() + unit.size() + tail.size() + 3 <= size) out += unit;
  out += tail;
  out += '\n';
  if (out.size() < size) out += "#" + std::string(size - out.size() - 1, ' ');
  return out;
}

// Values packed as close as TOML allows, filling a file's byte cap: each is
// read (however many values the cap allows, the reader never refuses a
// text its size allows), and the tree stays within a node a byte.
TEST(TomlRead, TheValueCapFollowsTheByteCap) {
  constexpr std::size_t kCap = 256u << 10;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"integers", filled("x = [", "1,", "1]", kCap)},
      {"empty strings", filled("x = [", "'',", "'']", kCap)},
      {"empty arrays", filled("x = [", "[],", "[]]", kCap)},
      {"empty inline tables", filled("x = [", "{},", "{}]", kCap)},
      {"inline tables of one key", filled("x = [", "{a=1},", "{a=1}]", kCap)},
      {"tables", filled("", "[[t]]\n", "", kCap)},
      {"keys",
       [] {
         std::string t;
         for (int i = 0; t.size() + 16 < kCap; ++i) t += fmt::format("{:x}=1\n", i);
         return filled(t, "", "", kCap);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.text.size(), kCap);
    auto parsed = trellis::parse_toml(c.text, kCap);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_LE(node_count(*parsed), kCap);
    EXPECT_GT(measure_toml(c.text).values, kCap / 8);  // a dense text indeed
    auto over = trellis::parse_toml(c.text + " ", kCap);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), fmt::format("larger than {} bytes", kCap));
  }
}

TEST(TomlRead, RefusalNamesTheLine) {
  auto parsed =
      parse_toml("a = 1\n\n# " + dotted(100) + "\n[t]\nx = '" + dotted(100) + "'\ny." + dotted(99) + " = 2\n");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().full(), "nested 202 levels deep at line 6, more than 64");
}

TEST(TomlRead, OtherErrorsAreTheLibrarysOrUtf8) {
  EXPECT_EQ(parse_toml("a = \"\xff\"\n").error().full(), "not UTF-8");
  auto bad = parse_toml("a = 1\nb = = 2\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().full().ends_with(" at line 2 column 5")) << bad.error().full();
}

// The depth of a parsed document, walked without recursion.
std::size_t real_depth(const toml::table& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const toml::node*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [node, depth] = todo.back();
    todo.pop_back();
    deepest = std::max(deepest, depth);
    if (const toml::table* t = node->as_table())
      for (const auto& [k, v] : *t) todo.push_back({&v, depth + 1});
    if (const toml::array* a = node->as_array())
      for (const auto& v : *a) todo.push_back({&v, depth + 1});
  }
  return deepest;
}

// The measure is a bound: never below what the library builds, on every
// form that moves text between keys, strings, comments and values.
TEST(TomlRead, MeasureNeverFallsBelowTheParsedDepth) {
  const char* docs[] = {
      "a = 1",
      "a.b.c = 1\n",
      "[a.b]\nc.d = [1, [2, [3]]]\n",
      "[[a.b]]\nc = 1\n[[a.b]]\nd = {e = {f = 1}}\n",
      "[[a]]\n[[a.b]]\n[a.b.c]\nd = 1\n",
      "a = \"x.y.z [ { \\\" \"\nb.c = 1\n",
      "a = 'x.y [[ {{ '\nb.c.d = 1\n",
      "a = \"\"\"\nx.y.z = [[[\n\"\"\"\nb.c = 1\n",
      "a = '''\n[x.y.z]\n'''\nb = [ # comment [[[\n 1, 2,\n]\n",
      "a = \"\"\"q\"\"\"\"\nb.c = 1\n",
      "\"a.b\".c = 1\n'd.e'.f.g = 2\n",
      "[ a . b . c ]\nx = 1979-05-27T07:32:00.999-08:00\ny = 1979-05-27 07:32:00\nz = 1.5e3\n",
      "a = {b.c = [ {d = 1}, {e.f = 2} ]}\n",
      "a = [ [ {b = [ [1] ]} ] ]\n",
      "# [x.y.z.w]\na = 1 # b.c.d.e\n",
      "a = -inf\nb = nan\nc.d = true\n",
      "\xEF\xBB\xBF[[a.b.c.d]]\nx = 1\n",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto parsed = parse_toml(doc);
    ASSERT_TRUE(parsed) << parsed.error().full();
    EXPECT_GE(measure_toml(doc).depth, real_depth(*parsed));
  }
}

// Whatever the bytes, the measure ends, and the parser never sees a
// document deeper than the limit.
TEST(TomlRead, AnyBytesAreMeasuredAndParsedSafely) {
  std::mt19937 rng(1234);
  const std::string alphabet = "ab.=[]{},\"'\\#\n \t1-_:";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    if (round % 3 == 0) text = repeat(text, 200);
    auto parsed = parse_toml(text);
    if (parsed) {
      EXPECT_LE(real_depth(*parsed), kMaxTomlDepth) << text;
    }
  }
}

}  // namespace
}  // namespace prefs_toml_read_test
