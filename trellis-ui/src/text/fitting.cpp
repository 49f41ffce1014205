// Wrapping and cutting texts to a width. Texts are cut and joined as written;
// upper-casing is left to the measuring.
#include <deque>

#include "text/font_set.h"
#include "text/utf8.h"

namespace trellis {

namespace {

constexpr char32_t kEllipsis = U'\u2026';
// The same character as kEllipsis, already encoded: wrap_fitting looks for it at line ends to
// detect a cut, so the two constants must stay equal.
constexpr std::string_view kEllipsisUtf8 = "\u2026";

std::vector<std::u32string> split_words(std::string_view text) {
  std::vector<std::u32string> words;
  std::u32string word;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word; runs
      // of white space therefore yield no empty words.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

bool FontSet::fits(const TextStyle& style, std::string_view text, float max_width) {
  return measure(style, text) <= max_width;  // false for a NaN width
}

// Tries prefixes from longest to shortest, each measured with its ellipsis and without white space
// before it. "ab cd" is tried as "ab c…", then "ab…", then "a…". If none fits, the bare ellipsis
// is returned even when it is too wide itself.
std::string FontSet::ellipsize_end(const TextStyle& style, std::string_view text, float max_width) {
  if (fits(style, text, max_width)) return std::string(text);
  const std::u32string chars = decode_utf8(text);
  // The index is unsigned, so empty text starts at 0 and skips the loop instead of wrapping round
  // to a huge count.
  for (std::size_t k = chars.size() - (chars.empty() ? 0 : 1); k >= 1; --k) {
    std::size_t end = k;
    while (end > 0 && is_white_space(chars[end - 1])) --end;
    std::u32string cut = chars.substr(0, end);
    cut.push_back(kEllipsis);
    std::string candidate = encode_utf8(cut);
    if (fits(style, candidate, max_width)) return candidate;
  }
  return std::string(kEllipsisUtf8);
}

std::string FontSet::ellipsize_middle(const TextStyle& style, std::string_view text, float max_width) {
  if (fits(style, text, max_width)) return std::string(text);
  const std::u32string chars = decode_utf8(text);
  const std::size_t n = chars.size();
  if (n > 1) {
    for (std::size_t k = n - 1; k >= 1; --k) {
      // The head gets the odd character: with eight characters and k = 5, "abcdefgh" becomes
      // "abc…gh". As k stays below n, head and tail never overlap.
      const std::size_t head = (k + 1) / 2, tail = k / 2;
      std::u32string cut = chars.substr(0, head);
      cut.push_back(kEllipsis);
      cut.append(chars, n - tail, tail);
      std::string candidate = encode_utf8(cut);
      if (fits(style, candidate, max_width)) return candidate;
    }
  }
  return std::string(kEllipsisUtf8);
}

std::vector<std::string> FontSet::wrap(const TextStyle& style, std::string_view text, float max_width,
                                       std::uint32_t max_lines) {
  return wrap_words(style, text, max_width, max_lines, nullptr);
}

// Fills lines greedily: `queue` holds the words still to place, `line` the one being built and
// `lines` the finished ones. A word that does not fit goes back to the front of the queue and is
// tried again on an empty line. A max_lines of 0 means no limit.
std::vector<std::string> FontSet::wrap_words(const TextStyle& style, std::string_view text, float max_width,
                                             std::uint32_t max_lines, bool* split_word) {
  auto words = split_words(text);
  std::deque<std::u32string> queue(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
  std::vector<std::string> lines;
  std::u32string line;
  while (true) {
    if (queue.empty()) {
      // Text without words still gives one empty line. After a single character too wide for the
      // width has ended its own line, nothing is left over and no empty line is added.
      if (!(line.empty() && !lines.empty())) lines.push_back(encode_utf8(line));
      return lines;
    }
    std::u32string word = std::move(queue.front());
    queue.pop_front();
    std::u32string candidate = line.empty() ? word : line + U' ' + word;
    if (fits(style, encode_utf8(candidate), max_width)) {
      line = std::move(candidate);
      continue;
    }
    if (!line.empty()) {
      queue.push_front(std::move(word));
    } else {
      // The word alone is too wide: take characters while the run still fits,
      // always at least the first.
      std::size_t k = 1;
      while (k < word.size() && fits(style, encode_utf8(std::u32string_view(word).substr(0, k + 1)), max_width)) ++k;
      line = word.substr(0, k);
      // A lone character wider than the width is placed whole, so it does not count as a broken
      // word.
      if (k < word.size()) {
        queue.push_front(word.substr(k));
        if (split_word) *split_word = true;
      }
    }
    // The last permitted line takes whatever words remain, so that ellipsize_end sees the overlong
    // text and marks the cut.
    if (max_lines != 0 && max_lines == lines.size() + 1) {
      for (const auto& rest : queue) {
        line.push_back(U' ');
        line += rest;
      }
      lines.push_back(ellipsize_end(style, encode_utf8(line), max_width));
      return lines;
    }
    lines.push_back(encode_utf8(line));
    line.clear();
  }
}

// Tries the sizes in the order given and stops at the first without a broken word or an ellipsis
// at a line end. If each size fails, the lines of the last one are returned, so callers should
// list the preferred size first.
FittedText FontSet::wrap_fitting(const TextStyle& style, std::string_view text, float max_width,
                                 std::uint32_t max_lines, std::span<const float> sizes) {
  // A named local, because the one-element span below points at it for the rest of the call.
  const float only = style.size_px;
  if (sizes.empty()) sizes = std::span<const float>(&only, 1);
  FittedText result;
  for (float size : sizes) {
    TextStyle s = style;
    s.size_px = size;
    result.size = size;
    // A word broken in two is as bad as a cut end while a smaller size may
    // still hold it whole.
    bool cut = false;
    result.lines = wrap_words(s, text, max_width, max_lines, &cut);
    for (const auto& l : result.lines) cut = cut || l.ends_with(kEllipsisUtf8);
    if (!cut) return result;
  }
  return result;
}

}  // namespace trellis
