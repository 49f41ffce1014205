/*
 * SVG text is turned into a flat list of shapes, and a drawing can be reduced further to a 16 x 16
 * grid of colour classes. The reader walks from tag to tag, keeping a stack of inherited styles,
 * and gives each shape its fully resolved style, so later code needs no knowledge of groups.
 * Attributes are found by searching the tag's text, and path data is split into commands whose
 * numbers are gathered first and run when the next command or the end arrives. Malformed input
 * raises no error: it yields zero, no colour or a skipped piece.
 */
#include "drawings/drawing.h"

#include <charconv>
#include <cmath>
#include <string>

#include "text/utf8.h"

namespace trellis {

namespace {

// A whole text as a decimal floating-point number (an optional sign, digits
// with an optional point and exponent, or inf / nan); nothing else.
std::optional<float> parse_float(std::string_view s) {
  // from_chars takes no leading plus, so one is removed here; the second sign is checked because
  // "+-5" would otherwise read as -5.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // Anything left over refuses the whole text, so "5px" is no number.
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a float: infinity or zero, as a correctly
    // rounded reading gives.
    const double d = std::strtod(std::string(s).c_str(), nullptr);
    return static_cast<float>(d);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// A missing attribute and an unreadable one both give 0.
float number_attribute(std::string_view tag, std::string_view name) {
  auto value = find_attribute(tag, name);
  if (!value) return 0;
  return parse_float(trim_white(*value)).value_or(0.0f);
}

bool is_ascii_alnum_or_dash(char c) {
  // The dash counts as part of a name, which keeps a search for "width" from matching inside
  // "stroke-width".
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Both "/g" and "g/" give "g". The index i moves on only after a character proves not to be white
// space, so the name ends just before it.
std::string_view element_name(std::string_view tag) {
  while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
  std::size_t i = 0;
  while (i < tag.size()) {
    if (tag[i] == '/') break;
    std::size_t j = i;
    if (is_white_space(next_char(tag, j))) break;
    i = j;
  }
  return tag.substr(0, i);
}

}  // namespace

std::optional<std::string_view> find_attribute(std::string_view tag, std::string_view name) {
  // An empty name would match at the same place again and again without moving on.
  if (name.empty()) return std::nullopt;
  std::size_t from = 0;
  while (true) {
    const std::size_t p = tag.find(name, from);
    if (p == std::string_view::npos) return std::nullopt;
    const std::size_t after = p + name.size();
    // Advanced before the checks below, so each continue resumes past this match. In a circle's
    // tag, "r" first matches inside "circle" and is passed over for the letter before it.
    from = after;
    if (p > 0 && is_ascii_alnum_or_dash(tag[p - 1])) continue;
    if (after >= tag.size() || tag[after] != '=') continue;
    // An "=" that ends the tag has no quote: the attribute counts as absent.
    if (after + 1 >= tag.size()) return std::nullopt;
    const char quote = tag[after + 1];
    // Such a byte is part of a multi-byte UTF-8 character and cannot stand alone as a quote.
    if (static_cast<unsigned char>(quote) >= 0x80) return std::nullopt;
    const std::size_t start = after + 2;
    const std::size_t end = tag.find(quote, start);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(start, end - start);
  }
}

std::optional<Rgb> parse_colour(std::string_view text) {
  text = trim_white(text);
  if (text == "none") return std::nullopt;
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(digit);
    // Checked at each digit, so v is below 2^32 before it is multiplied and cannot overflow 64
    // bits. Eight digits pass, and "#ff102030" keeps 0x102030.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return Rgb::from_hex(static_cast<std::uint32_t>(v & 0xFFFFFF));
}

DrawingStyle parse_style(std::string_view tag, const DrawingStyle& parent) {
  DrawingStyle style = parent;
  // A fill that is present replaces the inherited one even when it gives no colour, so "none"
  // switches off a group's fill. An unreadable stroke width, by contrast, keeps the parent's.
  if (auto v = find_attribute(tag, "fill")) style.fill = parse_colour(*v);
  if (auto v = find_attribute(tag, "stroke")) style.stroke = parse_colour(*v);
  if (auto v = find_attribute(tag, "stroke-width"))
    if (auto w = parse_float(trim_white(*v))) style.stroke_width = *w;
  if (auto v = find_attribute(tag, "stroke-linecap"); v && *v == "round") style.round_cap = true;
  return style;
}

// Numbers are used in whole groups, and a command repeats while groups last. Capitals here take
// absolute coordinates, h and v take distances from the current point. An unknown command only
// discards its numbers.
void run_path_command(char command, std::vector<float>& n, Point& cur, std::vector<PathSegment>& out) {
  switch (command) {
    case 'M':
      for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
        out.push_back(MoveTo{n[i], n[i + 1]});
        cur = {n[i], n[i + 1]};
      }
      break;
    case 'L':
      for (std::size_t i = 0; i + 1 < n.size(); i += 2) {
        out.push_back(LineTo{n[i], n[i + 1]});
        cur = {n[i], n[i + 1]};
      }
      break;
    case 'C':
      // Seven numbers make one curve, and the seventh is dropped.
      for (std::size_t i = 0; i + 5 < n.size(); i += 6) {
        out.push_back(CubicTo{n[i], n[i + 1], n[i + 2], n[i + 3], n[i + 4], n[i + 5]});
        cur = {n[i + 4], n[i + 5]};
      }
      break;
    case 'h':
      // Each distance starts from the last: from x 10, the numbers 5 and -2 draw lines to 15 and
      // 13.
      for (float d : n) {
        cur.x += d;
        out.push_back(LineTo{cur.x, cur.y});
      }
      break;
    case 'v':
      for (float d : n) {
        cur.y += d;
        out.push_back(LineTo{cur.x, cur.y});
      }
      break;
    case 'Z':
    case 'z': out.push_back(Close{}); break;
    default: break;
  }
  n.clear();
}

// "M1-2h3" shows the flow: h ends the number -2 and runs M, giving a move to (1, -2); the end of
// the text runs h, giving a line to (4, -2).
std::vector<PathSegment> parse_path_data(std::string_view d) {
  std::vector<PathSegment> out;
  std::vector<float> numbers;
  std::string number;
  Point cur{0, 0};
  char command = 0;
  auto end_number = [&] {
    if (number.empty()) return;
    if (auto v = parse_float(number)) numbers.push_back(*v);
    number.clear();
  };
  for (char c : d) {
    // A lower-case e belongs to a number's exponent, so it does not start a command.
    if (is_ascii_letter(c) && c != 'e') {
      end_number();
      run_path_command(command, numbers, cur, out);
      command = c;
      // A close takes no numbers and runs at once. The command is then reset, or the next letter
      // would run the close a second time.
      if (c == 'Z' || c == 'z') {
        run_path_command(command, numbers, cur, out);
        command = 0;
      }
    } else if (c == '-') {
      // A minus also separates numbers: "5-3" is 5 and -3, but in "1e-3" it is the exponent's
      // sign.
      if (!number.empty() && number.back() != 'e') {
        end_number();
        number = '-';  // a char: g++ 12 falsely warns (-Wrestrict) on a one-letter string
      } else {
        number.push_back('-');
      }
    } else if ((c >= '0' && c <= '9') || c == '.' || c == 'e') {
      number.push_back(c);
    } else {
      end_number();
    }
  }
  // The last number and command have nothing after them to set them off.
  end_number();
  run_path_command(command, numbers, cur, out);
  return out;
}

Drawing parse_drawing(std::string_view text) {
  Drawing drawing;
  // The bottom entry is never popped, so stack.back() is valid throughout.
  std::vector<DrawingStyle> stack{DrawingStyle{}};
  while (true) {
    const std::size_t lt = text.find('<');
    if (lt == std::string_view::npos) break;
    std::string_view after = text.substr(lt + 1);
    // Handled before the search for '>', since a comment may hold whole tags that must not be
    // drawn.
    if (after.starts_with("!--")) {
      const std::size_t end = after.find("-->");
      if (end == std::string_view::npos) break;
      text = after.substr(end + 3);
      continue;
    }
    const std::size_t gt = after.find('>');
    const std::string_view tag = gt == std::string_view::npos ? after : after.substr(0, gt);
    // A last tag without '>' is still read, and the emptied text then ends the loop.
    text = gt == std::string_view::npos ? std::string_view() : after.substr(gt + 1);
    const bool closing = tag.starts_with('/');
    const bool self_closing = tag.ends_with('/');
    const std::string_view name = element_name(tag);
    if (closing) {
      if (name == "g" && stack.size() > 1) stack.pop_back();
      continue;
    }
    if (name == "svg") {
      drawing.width = number_attribute(tag, "width");
      drawing.height = number_attribute(tag, "height");
      // The root's style replaces the top entry instead of adding one, as only a closing g pops
      // the stack.
      stack.back() = parse_style(tag, stack.back());
    } else if (name == "g") {
      // A self-closing group has no closing tag to pop it, so its style would leak onto the shapes
      // that follow.
      if (!self_closing) stack.push_back(parse_style(tag, stack.back()));
    } else if (name == "rect") {
      drawing.shapes.push_back(
          {RectShape{number_attribute(tag, "x"), number_attribute(tag, "y"), number_attribute(tag, "width"),
                     number_attribute(tag, "height"), number_attribute(tag, "rx")},
           parse_style(tag, stack.back())});
    } else if (name == "circle") {
      drawing.shapes.push_back(
          {CircleShape{number_attribute(tag, "cx"), number_attribute(tag, "cy"), number_attribute(tag, "r")},
           parse_style(tag, stack.back())});
    } else if (name == "path") {
      drawing.shapes.push_back(
          {PathShape{parse_path_data(find_attribute(tag, "d").value_or(""))}, parse_style(tag, stack.back())});
    }
  }
  return drawing;
}

IconGrid build_icon() { return icon_grid(parse_drawing(builtin_drawing_text(BuiltinDrawing::Emblem))); }

IconGrid icon_grid(const Drawing& drawing) {
  IconGrid grid{};
  for (const DrawingShape& shape : drawing.shapes) {
    const auto* path = std::get_if<PathShape>(&shape.geometry);
    if (!path || !shape.style.fill) continue;
    std::uint8_t cls;
    switch (shape.style.fill->packed()) {
      case Rgb::from_hex(0x181818).packed():
      case Rgb::from_hex(0xEDE6D6).packed(): cls = 1; break;
      case Rgb::from_hex(0xF0E8D8).packed(): cls = 2; break;
      case Rgb::from_hex(0xD03828).packed():
      case Rgb::from_hex(0xE5483C).packed(): cls = 3; break;
      case Rgb::from_hex(0xB8B0A0).packed(): cls = 4; break;
      // This continues the loop over shapes, so a path with any other fill leaves the grid alone.
      default: continue;
    }
    bool open = false;
    Bounds box;
    auto fill_box = [&] {
      // Rounded edges are half-open: left 1.6 and right 4.4 become 2 and 4 and fill columns 2 and
      // 3. Cells are compared as floats, so a box beyond the grid needs no clamping. Column 3 of
      // row 2 is cell 35.
      const float l = std::round(box.left), t = std::round(box.top);
      const float r = std::round(box.right), b = std::round(box.bottom);
      for (int y = 0; y < 16; ++y) {
        if (!(static_cast<float>(y) >= t && static_cast<float>(y) < b)) continue;
        for (int x = 0; x < 16; ++x)
          if (static_cast<float>(x) >= l && static_cast<float>(x) < r) grid[static_cast<std::size_t>(y * 16 + x)] = cls;
      }
    };
    for (const PathSegment& seg : path->segments) {
      if (const auto* m = std::get_if<MoveTo>(&seg)) {
        // A new move also ends a subpath that was never closed, which is filled before its box is
        // replaced.
        if (open) fill_box();
        open = true;
        box = {m->x, m->y, m->x, m->y};
      } else if (const auto* l = std::get_if<LineTo>(&seg)) {
        // After a close, lines are ignored until the next move opens a box.
        if (!open) continue;
        box.left = std::min(box.left, l->x);
        box.top = std::min(box.top, l->y);
        box.right = std::max(box.right, l->x);
        box.bottom = std::max(box.bottom, l->y);
      } else if (std::holds_alternative<Close>(seg)) {
        if (open) fill_box();
        open = false;
      }
    }
    // The last subpath may end without a close.
    if (open) fill_box();
  }
  return grid;
}

}  // namespace trellis
