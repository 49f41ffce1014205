/*
 * Feeds short pieces of SVG-like markup to the drawing parser and compares what comes back with
 * values written out by hand. The first tests take the steps one at a time: attributes, colours,
 * path data and styles. The later ones parse whole drawings, where groups hand their style down to
 * the shapes inside, and then the built-in drawings. The last two turn shapes into a 16 by 16 grid
 * of colour classes. Shapes, segments and styles are compared as whole values, so a change in one
 * field is enough to fail a case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawings/drawing.h"

namespace trellis::drawing_test {
namespace {

using Segs = std::vector<PathSegment>;

// Tags are given without their angle brackets. A missing or malformed attribute gives no value,
// which differs from an attribute that is present but empty, as the last case shows.
TEST(FindAttribute, MatchesWholeNamesFollowedByEquals) {
  struct Case {
    std::string tag, name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"(rect x="1" width="5")", "x", "1"},
      {R"(rect rx="4" x="2")", "x", "2"},                         // not inside rx
      {R"(svg stroke-width="1.5" width="504")", "width", "504"},  // not inside stroke-width
      {R"(g stroke-width="1")", "width", std::nullopt},
      {R"(g stroke-width="1" stroke="#000")", "stroke", "#000"},  // only its own stroke=
      {R"(rect x = "3")", "x", std::nullopt},                     // no white space around "="
      {R"(rect x ="3")", "x", std::nullopt},
      {R"(rect x='7')", "x", "7"},
      {R"(rect x=|9| y="1")", "x", "9"},  // any quote character
      {R"(rect x="unterminated)", "x", std::nullopt},
      {R"(rect x=)", "x", std::nullopt},
      {R"(rect x)", "x", std::nullopt},
      {R"(rect 2x="1" x="5")", "x", "5"},       // digit before it
      {R"(rect x="1" x="2")", "x", "1"},        // first wins
      {R"(rect y="a&amp;b")", "y", "a&amp;b"},  // no unescaping
      {R"(rect fill="")", "fill", ""},
  };
  for (const auto& tc : cases) {
    const auto got = find_attribute(tc.tag, tc.name);
    // The result is copied into a string so that both sides have the same type and "no value"
    // still compares as such.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, tc.value) << tc.tag;
  }
}

TEST(ParseColour, HexNumbersAndNone) {
  struct Case {
    std::string text;
    std::optional<Rgb> colour;
  };
  // The digits are read as one hexadecimal number, not by pairs: "#abc" is 0x000ABC, so red is 0,
  // green 0x0A and blue 0xBC, and the short form is not doubled to aabbcc. Eight digits fit in 32
  // bits and lose their top byte, while nine significant digits are refused. White space is
  // dropped at the ends but not accepted inside.
  const Case cases[] = {
      {"#1A1A1A", Rgb{26, 26, 26}},
      {"#abc", Rgb{0, 0x0A, 0xBC}},
      {"  #C8322A \n", Rgb{0xC8, 0x32, 0x2A}},
      {"##ff0000", Rgb{255, 0, 0}},
      {"ff0000", Rgb{255, 0, 0}},
      {"#+10", Rgb{0, 0, 0x10}},
      {"#FF123456", Rgb{0x12, 0x34, 0x56}},  // low 24 bits
      {"#123456789", std::nullopt},          // more than 32 bits
      {"#0000000000FF", Rgb{0, 0, 255}},     // leading zeros are fine
      {"none", std::nullopt},
      {"red", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"#12 34", std::nullopt},
      {"#-1", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_colour(tc.text), tc.colour) << tc.text;
}

TEST(ParsePathData, CommandsAndNumbers) {
  struct Case {
    std::string d;
    Segs segs;
  };
  // Relative steps are stored as absolute points: from (9, 0), h1 v1 h-1 gives (10, 0), (10, 1)
  // and (9, 1). Further pairs after M are moves again, not lines. A close leaves the current point
  // where it was, so h3 after it starts at (15, 15) and ends at (18, 15). H, V, m, l and Q yield
  // no segments and their numbers are dropped with them. A minus sign also starts a new number,
  // which is how "1-2-3-4" splits into four.
  const Case cases[] = {
      {"M9 0h1v1h-1z", {MoveTo{9, 0}, LineTo{10, 0}, LineTo{10, 1}, LineTo{9, 1}, Close{}}},
      {"M1 2 3 4", {MoveTo{1, 2}, MoveTo{3, 4}}},
      {"M10 10h5v5zh3", {MoveTo{10, 10}, LineTo{15, 10}, LineTo{15, 15}, Close{}, LineTo{18, 15}}},
      {"L1-2-3-4", {LineTo{1, -2}, LineTo{-3, -4}}},
      {"M1e-1,2.5e1", {MoveTo{0.1f, 25}}},
      {"H5 V6 m1 1 l2 2 Q1 2 3 4", {}},
      {"C1,2 3,4 5,6 7 8 9 10 11 12", {CubicTo{1, 2, 3, 4, 5, 6}, CubicTo{7, 8, 9, 10, 11, 12}}},
      {"M1 2 3", {MoveTo{1, 2}}},       // incomplete pair dropped
      {"M - 1 . 2 3", {MoveTo{1, 2}}},  // "-" and "." alone are no numbers
      {"M1..2 5 6", {MoveTo{5, 6}}},    // two points: no number
      {"M.5.5", {}},                    // ".5.5" is one bad number
      {"M+3 4", {MoveTo{3, 4}}},        // plus ends the number
      {"M1 1Z", {MoveTo{1, 1}, Close{}}},
      {"1 2 3 M4 5", {MoveTo{4, 5}}},  // numbers before any command dropped
      {"M0 0h1 1 1", {MoveTo{0, 0}, LineTo{1, 0}, LineTo{2, 0}, LineTo{3, 0}}},
      {"", {}},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_path_data(tc.d), tc.segs) << tc.d;
}

TEST(ParseStyle, InheritsAndOverrides) {
  // The fields are fill, stroke, stroke width and round caps. No value for a colour means that
  // part is not painted.
  const DrawingStyle parent{Rgb{1, 2, 3}, Rgb{4, 5, 6}, 1.5f, false};
  struct Case {
    std::string tag;
    DrawingStyle style;
  };
  // Bad values are treated differently by kind. An unknown colour name acts like "none" and
  // removes the inherited fill, whereas a width that is no number, such as "3px", keeps the
  // parent's 1.5. White space around a width is accepted.
  const Case cases[] = {
      {"rect", parent},
      {R"(rect fill="none")", {std::nullopt, Rgb{4, 5, 6}, 1.5f, false}},
      {R"(rect fill="tomato")", {std::nullopt, Rgb{4, 5, 6}, 1.5f, false}},
      {R"(g stroke="#000010" stroke-width=" 3 ")", {Rgb{1, 2, 3}, Rgb{0, 0, 16}, 3, false}},
      {R"(g stroke-width="3px")", parent},
      {R"(path stroke-linecap="round")", {Rgb{1, 2, 3}, Rgb{4, 5, 6}, 1.5f, true}},
      {R"(path stroke-linecap="square")", parent},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_style(tc.tag, parent), tc.style) << tc.tag;
}

TEST(ParseDrawing, GroupsPushAndPopStyles) {
  // Three shapes should come out: the circle, the rect and the path. The rect inside the comment
  // is skipped, and line and ellipse produce nothing. The stray closing g comes before any group
  // is open, so it must not remove the root style.
  const Drawing d = parse_drawing(R"(<?xml version="1.0"?>
<svg width="10" height="20px" stroke="#111111" stroke-width="2">
  <!-- <rect x="99"/> -->
  </g>
  <g fill="#C8322A" stroke="none"><circle cx="1" cy="2" r="3"/></g>
  <rect x="1" y="2" width="3" height="4"/>
  <g fill="#000001"/>
  <path d="M0 0L1 1"/>
  <line x1="0" y1="0" x2="1" y2="1"/>
  <ellipse cx="1"/>
</svg>)");
  EXPECT_EQ(d.width, 10);
  EXPECT_EQ(d.height, 0);  // "20px" is no number
  // Stops the test on a wrong count, because the lines below index the shapes.
  ASSERT_EQ(d.shapes.size(), 3u);
  EXPECT_EQ(d.shapes[0].geometry, (ShapeGeometry{CircleShape{1, 2, 3}}));
  // The fill comes from the group, "none" there switches off the root's stroke, and the width of 2
  // is still inherited from the svg tag.
  EXPECT_EQ(d.shapes[0].style, (DrawingStyle{Rgb{0xC8, 0x32, 0x2A}, std::nullopt, 2, false}));
  // After the group's closing tag the root style holds again; a stray closing
  // g and a self-closing g change nothing.
  const DrawingStyle root{std::nullopt, Rgb{0x11, 0x11, 0x11}, 2, false};
  // The last field is the corner radius, which is 0 when the tag has no rx.
  EXPECT_EQ(d.shapes[1].geometry, (ShapeGeometry{RectShape{1, 2, 3, 4, 0}}));
  EXPECT_EQ(d.shapes[1].style, root);
  // Had the self-closing g pushed its style, this path would carry the fill #000001.
  EXPECT_EQ(d.shapes[2].style, root);
}

TEST(ParseDrawing, CommentsAndOddText) {
  // "<!-->" ends at once: the dashes of the opener close it.
  EXPECT_EQ(parse_drawing(R"(<!--><rect width="3"/>)").shapes.size(), 1u);
  // An unterminated comment ends the drawing.
  EXPECT_EQ(parse_drawing(R"(<rect/><!-- <rect/>)").shapes.size(), 1u);
  // A "<" with no ">" takes the rest as the tag.
  const Drawing d = parse_drawing(R"(<circle r="4")");
  ASSERT_EQ(d.shapes.size(), 1u);
  // The centre is not given and reads as 0, 0.
  EXPECT_EQ(d.shapes[0].geometry, (ShapeGeometry{CircleShape{0, 0, 4}}));
  EXPECT_TRUE(parse_drawing("no tags at all").shapes.empty());
  EXPECT_TRUE(parse_drawing("<RECT width=\"1\"/>").shapes.empty());  // names compare exactly
  // A path without d has no segments.
  const Drawing p = parse_drawing("<path fill=\"#000000\"/>");
  ASSERT_EQ(p.shapes.size(), 1u);
  EXPECT_EQ(p.shapes[0].geometry, (ShapeGeometry{PathShape{}}));
}

TEST(BuiltinDrawings, ControllerHasItsSeventeenShapes) {
  const Drawing d = parse_drawing(builtin_drawing_text(BuiltinDrawing::Controller));
  EXPECT_EQ(d.width, 504);
  EXPECT_EQ(d.height, 280);
  ASSERT_EQ(d.shapes.size(), 17u);
  const Rgb ink{0x1A, 0x1A, 0x1A};
  const DrawingStyle root{std::nullopt, ink, 1.5f, false};
  EXPECT_EQ(d.shapes[0].geometry, (ShapeGeometry{RectShape{142, 96, 220, 96, 6}}));
  EXPECT_EQ(d.shapes[0].style, (DrawingStyle{Rgb{0xF4, 0xEF, 0xE3}, ink, 1.5f, false}));
  EXPECT_EQ(d.shapes[1].style, (DrawingStyle{Rgb{0xE7, 0xE0, 0xCF}, ink, 1.5f, false}));
  // The cross: a move, eleven steps and a close.
  const auto& cross = std::get<PathShape>(d.shapes[2].geometry).segments;
  // One move, eleven lines and one close make 13 segments, so index 11 is the last line and index
  // 12 the close.
  ASSERT_EQ(cross.size(), 13u);
  EXPECT_EQ(cross[0], (PathSegment{MoveTo{174, 130}}));
  EXPECT_EQ(cross[11], (PathSegment{LineTo{174, 142}}));  // the close draws the last edge
  EXPECT_EQ(cross[12], (PathSegment{Close{}}));
  EXPECT_EQ(d.shapes[2].style, root);
  EXPECT_EQ(d.shapes[5].geometry, (ShapeGeometry{CircleShape{300, 152, 10}}));
  // Shapes 7 to 11 override the root's stroke width with 1 and inherit the rest.
  for (int i = 7; i < 12; ++i) EXPECT_EQ(d.shapes[i].style, (DrawingStyle{std::nullopt, ink, 1, false})) << i;
  EXPECT_EQ(d.shapes[7].geometry, (ShapeGeometry{PathShape{{MoveTo{164, 148}, LineTo{126, 155}}}}));
  // Shapes 12 to 16 are filled red without an outline. They still carry the inherited width of
  // 1.5, although there is no stroke to use it.
  for (int i = 12; i < 17; ++i) {
    EXPECT_EQ(d.shapes[i].style, (DrawingStyle{Rgb{0xC8, 0x32, 0x2A}, std::nullopt, 1.5f, false})) << i;
    // std::get throws if the shape is not a circle, so this line also checks the kind. The
    // comparison is exact and needs the float literal, as 2.6 has no exact binary form.
    EXPECT_EQ(std::get<CircleShape>(d.shapes[i].geometry).r, 2.6f);
  }
}

TEST(BuiltinDrawings, TelevisionAndSelectionRing) {
  const Drawing tv = parse_drawing(builtin_drawing_text(BuiltinDrawing::Television));
  EXPECT_EQ(tv.width, 436);
  EXPECT_EQ(tv.height, 336);
  ASSERT_EQ(tv.shapes.size(), 14u);
  EXPECT_EQ(tv.shapes[4].style, (DrawingStyle{std::nullopt, Rgb{0xC8, 0x32, 0x2A}, 3, false}));
  EXPECT_EQ(tv.shapes[13].geometry, (ShapeGeometry{PathShape{{MoveTo{312, 300}, LineTo{410, 300}}}}));

  const Drawing ring = parse_drawing(builtin_drawing_text(BuiltinDrawing::SelectionRing));
  EXPECT_EQ(ring.width, 320);
  EXPECT_EQ(ring.height, 354);
  ASSERT_EQ(ring.shapes.size(), 1u);
  EXPECT_EQ(ring.shapes[0].style, (DrawingStyle{std::nullopt, Rgb{0xC8, 0x32, 0x2A}, 3.5f, true}));
  const auto& segs = std::get<PathShape>(ring.shapes[0].geometry).segments;
  ASSERT_EQ(segs.size(), 6u);
  EXPECT_EQ(segs[0], (PathSegment{MoveTo{160, 21}}));
  // The second decimal-heavy end of the path is compared exactly, so the parser must yield the
  // same floats as these literals.
  EXPECT_EQ(segs[5], (PathSegment{CubicTo{202.7f, 24, 228.3f, 33, 243.2f, 45}}));
}

TEST(BuildIcon, GivesTheEmblemGrid) {
  // One string per row and one letter per cell. The dots are empty cells.
  const char* rows[16] = {
      ".........K......", "........K..KKK..", "........K.KKKKK.", "...KKK..K.KKKK..",
      "..KLLLKKKK.KK...", ".KLLLLLLLLLLK...", "KLLLLLLRLLLLLK..", "KLLLLLLLLLLLLSK.",
      "KLLLLRLLLRLLLSK.", "KLLLLLLSLLLLLSK.", "KLLLLLLLLLLLSSK.", ".KLLLRLLLRLLSK..",
      ".KLLLLLLLLLSSK..", "..KLLLLLLLSSK...", "...KKLLLLSKK....", ".....KKKKKK.....",
  };
  IconGrid expected{};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const char c = rows[y][x];
      // Cells are stored row by row, so column x of row y is at y * 16 + x. The letters K, L, R
      // and S become classes 1 to 4, and 0 is an empty cell.
      expected[y * 16 + x] = c == 'K' ? 1 : c == 'L' ? 2 : c == 'R' ? 3 : c == 'S' ? 4 : 0;
    }
  EXPECT_EQ(build_icon(), expected);
  const Drawing d = parse_drawing(builtin_drawing_text(BuiltinDrawing::Emblem));
  // This drawing yields no size; both values read as 0, the same as for a size that is no number.
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.height, 0);
  EXPECT_EQ(d.shapes.size(), 4u);
}

TEST(IconGrid, SubpathBoxesAndSkippedShapes) {
  // Several shapes here must leave no mark: the first path, whose fill has no class, the path of
  // zero height, the rect, since only paths are used, and the path without a fill.
  const IconGrid g = icon_grid(parse_drawing(R"(
    <path fill="#C8322A" d="M0 0h4v4h-4z"/>
    <path fill="#EDE6D6" d="L3 3M1 0h2v1h-2z"/>
    <path fill="#B8B0A0" d="M14 2h5v1h-5z"/>
    <path fill="#181818" d="M0 5h6z"/>
    <rect fill="#181818" width="3" height="3"/>
    <path d="M0 9h3v1h-3z"/>
    <path fill="#E5483C" d="M0.5 7.4h2v1z"/>
    <path fill="#F0E8D8" d="M4 12h2v2h-2zM5 13h3v1h-3z"/>)"));
  IconGrid expected{};
  expected[0 * 16 + 1] = expected[0 * 16 + 2] = 1;    // dark ink class, line before the move ignored
  expected[2 * 16 + 14] = expected[2 * 16 + 15] = 4;  // past cell 15 clipped
  expected[7 * 16 + 1] = expected[7 * 16 + 2] = 3;    // edges rounded half away: 1..3, 7..8
  // The last path has two subpaths and each fills its own box: columns 4 and 5 of rows 12 and 13,
  // then columns 5 to 7 of row 13. One box around both would also fill columns 6 and 7 of row 12.
  for (int y = 12; y < 14; ++y)
    for (int x = 4; x < 6; ++x) expected[y * 16 + x] = 2;
  for (int x = 5; x < 8; ++x) expected[13 * 16 + x] = 2;
  EXPECT_EQ(g, expected);
}

}  // namespace
}  // namespace trellis::drawing_test
