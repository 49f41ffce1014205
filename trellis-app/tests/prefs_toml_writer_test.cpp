/*
 * Checks the TOML writer both by its exact text and by round trip. Written strings and tables go
 * back through the library's parser and must equal what they came from, so text that looks right
 * but reads differently still fails. Invalid UTF-8 must be refused, and the validator is tested on
 * its own.
 */
#include <gtest/gtest.h>

#include "prefs/toml_writer.h"

namespace prefs_toml_writer_test {
namespace {

// A parse error is reported with the offending text and becomes an empty table, so callers go on
// and their own checks fail instead of an exception ending the test.
toml::table reparse(const std::string& text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << "written text does not parse: " << e.description() << "\n" << text;
    return {};
  }
}

TEST(TomlString, TakesTheFirstFormThatFitsAndReadsBack) {
  struct Case {
    std::string value;
    std::string written;
  };
  // Forms are tried from a plain basic string through literal to multi-line ones, with escapes
  // only where no raw form fits. TOML drops a line break right after a multi-line opening, so the
  // value "\n" is written with two. A value ending in two quotes ends in five: two of its own,
  // three closing.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"tab\there", "\"tab\there\""},
      {R"(C:\Games\nes)", R"('C:\Games\nes')"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(C:\Bob's games)", "'''\nC:\\Bob's games'''"},
      {"two\nlines", "\"\"\"\ntwo\nlines\"\"\""},
      {"\nstarts with a line break", "\"\"\"\n\nstarts with a line break\"\"\""},
      {"\n", "\"\"\"\n\n\"\"\""},
      {"ends in a quote\n\"", "\"\"\"\nends in a quote\n\"\"\"\""},
      {"ends in two quotes\n\"\"", "\"\"\"\nends in two quotes\n\"\"\"\"\""},
      {"'''\\\n", "\"\"\"\n'''\\\\\n\"\"\""},
      {"\\\n'", "'''\n\\\n''''"},
      {"\\\n''", "'''\n\\\n'''''"},
      {"'''\\\n\"\"\"", "\"\"\"\n'''\\\\\n\\\"\\\"\\\"\"\"\""},
      {"bell\a", R"("bell\u0007")"},
      {"cr\r\nlf", "\"\"\"\ncr\\r\nlf\"\"\""},
      {"\"\"\" and ''' and \\ \n", "\"\"\"\n\\\"\\\"\\\" and ''' and \\\\ \n\"\"\""},
      {"del\x7f", R"("del\u007F")"},
      {"snow ☃ ↑", R"("snow ☃ ↑")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto written = trellis::toml_string(c.value);
    EXPECT_EQ(written, c.written);
    auto back = reparse("v = " + written + "\n");
    // as_string() gives null for a missing key or another type, so this must stop the test first.
    ASSERT_TRUE(back["v"].is_string());
    EXPECT_EQ(back["v"].as_string()->get(), c.value);
  }
}

TEST(TomlText, SectionsFollowPlainEntriesInKeyOrder) {
  auto t = toml::parse(R"(
zeta = 1
"needs quotes" = "q"
[b]
y = true
[a.inner]
x = 1
[a]
w = [1, 2.5, "s", [true], {k = "v", e = {}}]
[empty]
[only.sub]
n = 0
)");
  auto text = trellis::toml_text(t);
  ASSERT_TRUE(text) << text.error().full();
  // Plain entries precede every header, since a key after a header would belong to that table.
  // [empty] keeps its header or it would vanish, while "only" needs none because [only.sub]
  // implies it.
  EXPECT_EQ(*text,
            "\"needs quotes\" = \"q\"\n"
            "zeta = 1\n"
            "\n[a]\n"
            "w = [1, 2.5, \"s\", [true], { e = {}, k = \"v\" }]\n"
            "\n[a.inner]\n"
            "x = 1\n"
            "\n[b]\n"
            "y = true\n"
            "\n[empty]\n"
            "\n[only.sub]\n"
            "n = 0\n");
  EXPECT_EQ(reparse(*text), t);
}

TEST(TomlText, ValuesOfEveryKindReadBackEqual) {
  auto t = toml::parse(R"(
f1 = 1.0
f2 = -0.0
f3 = 1e300
f4 = 0.1
f5 = inf
f6 = -inf
i = -9223372036854775808
hex = 0xff
d = 1979-05-27
lt = 07:32:00.999999
ldt = 1979-05-27T07:32:00
odt = 1979-05-27T00:32:00.5-07:30
zdt = 1979-05-27T07:32:00Z
aot = [{a = 1}, {b = [2]}]
"ünï" = "x"
"" = "empty key"
"a.b" = "dotted"
)");
  auto text = trellis::toml_text(t);
  ASSERT_TRUE(text) << text.error().full();
  auto back = reparse(*text);
  EXPECT_EQ(back, t) << *text;
  // -0.0 compares equal to 0.0, so table equality cannot catch a lost sign; the fallback 1.0 makes
  // a missing key fail too.
  EXPECT_TRUE(std::signbit(back["f2"].value_or(1.0)));
  // The same text again: the form is stable.
  EXPECT_EQ(trellis::toml_text(back).value(), *text);
}

TEST(TomlText, InvalidUtf8IsRefused) {
  toml::table t;
  // Inserted directly because the parser would reject this byte before the writer saw it.
  t.insert("k", std::string("bad \xff byte"));
  auto text = trellis::toml_text(t);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().full(), "string contains invalid UTF-8 characters");
}

TEST(Utf8, Validation) {
  struct Case {
    std::string s;
    bool valid;
  };
  // The refused rows cover overlong forms, a surrogate, a cut sequence, a stray continuation byte
  // and a five-byte lead. F4 90 80 80 would be U+110000, one past the last code point.
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"\xc3\xa9", true},
      {"\xe2\x86\x91", true},
      {"\xf0\x9f\x8e\xae", true},
      {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false},
      {"\xe2\x86", false},
      {"\x80", false},
      {"\xf8\x88\x80\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trellis::is_valid_utf8(c.s), c.valid) << testing::PrintToString(c.s);
}

}  // namespace
}  // namespace prefs_toml_writer_test
