/*
 * Derives a title and a subtitle from a file name, and supplies the lower-casing and white-space
 * test used for library text. clean_title works on code points throughout: it cuts folder and
 * extension, lifts out parenthesised groups, which keep_group accepts or drops, then splits the
 * remainder at " - " and rearranges the pieces. UTF-8 is produced only at the end. The helpers
 * pass views, so the text behind them must stay unchanged while they are in use.
 */
#include "library/title.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "text/utf8.h"

namespace trellis {

namespace {

using Text = std::u32string;
using View = std::u32string_view;

bool ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool ascii_lower_letter(char32_t c) { return c >= U'a' && c <= U'z'; }
bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool ascii_alnum(char32_t c) { return ascii_upper(c) || ascii_lower_letter(c) || ascii_digit(c); }
char32_t lower_ascii(char32_t c) { return ascii_upper(c) ? c - U'A' + U'a' : c; }

View trim(View s) {
  while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
  return s;
}

bool equal_ignoring_ascii_case(View a, View b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

// Empty pieces are kept, and text without a separator comes back as one piece. `sep` must not be
// empty, or the loop would never advance.
std::vector<View> split(View s, View sep) {
  std::vector<View> out;
  for (;;) {
    const size_t at = s.find(sep);
    if (at == View::npos) break;
    out.push_back(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  out.push_back(s);
  return out;
}

// A language list such as "En,Fr,De": every item a capital and a small letter.
bool is_language_list(View g) {
  for (View part : split(g, U",")) {
    part = trim(part);
    // "En" alone counts as a list; "EN", "USA" and the empty item in "En," do not.
    if (part.size() != 2 || !ascii_upper(part[0]) || !ascii_lower_letter(part[1])) return false;
  }
  return true;
}

// Whether a parenthesised group is kept as a tag; `g` is already trimmed.
bool keep_group(View g) {
  if (g.empty()) return false;
  if (is_language_list(g)) return false;
  Text l(g);
  for (auto& c : l) c = lower_ascii(c);
  // Length tests count UTF-8 bytes.
  const size_t bytes = encode_utf8(l).size();
  // Plain revisions are dropped: "Rev 1" leaves "1" and "Rev A" leaves "a". "Rev 1 Beta" is kept
  // because of its inner space.
  if (bytes >= 3 && l.starts_with(U"rev")) {
    const View rest = trim(View(l).substr(3));
    for (char32_t c : rest)
      if (!ascii_alnum(c) && c != U'.') return true;
    return false;
  }
  // "v1.1" is dropped, "Virtual" is kept at its first letter that is no digit, and a lone "V" is
  // too short for this test and is kept.
  if (bytes > 1 && l.front() == U'v') {
    for (char32_t c : View(l).substr(1))
      if (!ascii_digit(c) && c != U'.') return true;
    return false;
  }
  return true;
}

Text collapse_space(View s) {
  Text out;
  bool gap = false;
  for (char32_t c : s) {
    if (is_unicode_space(c)) {
      gap = true;
      continue;
    }
    // The space is written only once another character follows, so none is left at either end.
    if (gap && !out.empty()) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

// One " - " piece: trimmed, with a trailing article moved to the front.
Text title_part(View piece) {
  piece = trim(piece);
  static constexpr View kEndings[] = {U", The", U", A", U", An"};
  for (View ending : kEndings) {
    if (piece.ends_with(ending)) {
      // Skips the comma and space of the ending: "Quest, The" becomes "The Quest". The match is
      // exact, so "Quest, the" stays as it is.
      Text out(ending.substr(2));
      out.push_back(U' ');
      out.append(piece.substr(0, piece.size() - ending.size()));
      return out;
    }
  }
  return Text(piece);
}

}  // namespace

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string unicode_lower(std::string_view text) {
  // For pure ASCII the root locale changes only A to Z, so this shortcut gives ICU's result
  // without opening a case map.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (auto& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, Closer> map(ucasemap_open("", 0, &status));
  // Invalid sequences become U+FFFD first, so ICU always sees valid UTF-8.
  const std::string valid = encode_utf8(decode_utf8(text));
  // Without a case map the text comes back repaired but not lowered. The size limit keeps the
  // lengths, with room for growth, within ICU's int32_t.
  if (U_FAILURE(status) || valid.size() > INT32_MAX / 4) return valid;
  // Lower-casing can lengthen text, hence the spare bytes. If they don't suffice, ICU reports the
  // length needed and the second attempt uses exactly that; a buffer filled to the last byte gives
  // only a warning.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                           static_cast<int32_t>(valid.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return valid;
}

std::optional<CleanTitle> clean_title(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  Text base = decode_utf8(name);

  const size_t dot = base.rfind(U'.');
  if (dot != Text::npos) {
    const View ext = View(base).substr(dot + 1);
    // "Quest.gba" loses ".gba", while "Dr. Quest" keeps everything because " Quest" contains a
    // space.
    bool alnum = !ext.empty() && ext.size() <= 4;
    for (char32_t c : ext) alnum = alnum && ascii_alnum(c);
    if (alnum) base.resize(dot);
  }

  const View text = trim(base);
  if (text.empty()) return std::nullopt;

  // `depth` counts open parentheses, and `group` gathers the outermost group with its inner
  // parentheses: "Quest (USA (Beta))" gives the single tag "USA (Beta)".
  int depth = 0;
  Text title_buf, group;
  std::vector<Text> tags;
  for (char32_t c : text) {
    if (c == U'(') {
      ++depth;
      if (depth >= 2) group.push_back(c);
    } else if (c == U')' && depth == 0) {
      // A closing parenthesis that nothing opened is ordinary title text.
      title_buf.push_back(c);
    } else if (c == U')' && depth >= 2) {
      --depth;
      group.push_back(c);
    } else if (c == U')') {
      depth = 0;
      const View g = trim(group);
      if (keep_group(g)) tags.emplace_back(g);
      group.clear();
    } else if (depth > 0) {
      group.push_back(c);
    } else {
      title_buf.push_back(c);
    }
  }
  // A group that never closed is no tag and goes back into the title, so "Quest (USA" stays whole.
  if (depth > 0) {
    title_buf.push_back(U'(');
    title_buf += group;
  }

  // Lifting out a group leaves a double space, as in "Saga (USA) - Quest"; it must be collapsed
  // before the split, which looks for exactly " - ".
  const Text collapsed = collapse_space(title_buf);
  std::vector<Text> parts;
  for (View piece : split(collapsed, U" - ")) {
    if (trim(piece).empty()) continue;
    parts.push_back(title_part(piece));
  }
  // A name made only of groups, such as "(USA)", ends here, and its tags are discarded.
  if (parts.empty()) return std::nullopt;

  static constexpr View kSeries[] = {U"Classic NES Series", U"Game Boy Advance Video", U"famicom mini"};
  Text title;
  std::vector<Text> sub;
  bool series = false;
  // Two parts normally read as title and subtitle; they swap when the first is a known series
  // name.
  if (parts.size() == 2)
    for (View s : kSeries) series = series || equal_ignoring_ascii_case(parts[0], s);
  if (series) {
    title = parts[1];
    sub.push_back(parts[0]);
  } else if (parts.size() >= 3) {
    // With three or more parts the first is taken as the series and goes last: "Saga - Quest -
    // Part 2 (USA)" becomes "Quest" with "Part 2 · Saga · USA".
    title = parts[1];
    sub.insert(sub.end(), parts.begin() + 2, parts.end());
    sub.push_back(parts[0]);
  } else {
    title = parts[0];
    if (parts.size() == 2) sub.push_back(parts[1]);
  }
  sub.insert(sub.end(), tags.begin(), tags.end());

  Text subtitle;
  for (size_t i = 0; i < sub.size(); ++i) {
    if (i) subtitle += U" \u00B7 ";
    subtitle += sub[i];
  }
  return CleanTitle{encode_utf8(title), encode_utf8(subtitle)};
}

}  // namespace trellis
