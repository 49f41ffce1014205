// The canvas's text log and the layout faults it finds: texts over texts,
// texts out of their panel or the window, texts cut sideways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "test_support.h"

namespace trellis::text_log_test {
namespace {

// The colour is black, so a drawn text is noted by its ink and not by how it looks.
const TextStyle kStyle{14, 0, Rgb{0, 0, 0}, 1, false};

struct Draw {
  std::string text;
  float x, baseline;
};

struct Panel {
  float x, y, w, h;
  PanelKind kind = PanelKind::Fixed;
  // Empty means that the panel's texts are drawn without a clip.
  std::optional<IRect> clip;
  std::vector<Draw> texts;
};

// Draws each panel's texts under its clip on a 300x200 canvas and returns
// the faults found, each cut to the words before its first quote.
std::vector<std::string> faults_of(const std::vector<Panel>& panels) {
  Canvas c = test::make_canvas(300, 200);
  TextLog log;
  // The canvas keeps noting texts into this log until it is given nullptr, so the log has to live
  // until then.
  c.log_texts(&log);
  for (const Panel& p : panels) {
    // Each panel is named "p", which is why the expected faults read "leaves panel p".
    c.begin_panel("p", p.x, p.y, p.w, p.h, p.kind);
    c.set_clip(p.clip);
    for (const Draw& d : p.texts) c.draw_text(d.x, d.baseline, d.text, kStyle);
    c.set_clip(std::nullopt);
  }
  c.log_texts(nullptr);
  std::vector<std::string> kinds;
  for (const std::string& f : log.faults()) {
    // "\"text\" (l, t)-(r, b) leaves panel p ..." -> "leaves panel"
    const std::size_t after_box = f.find(") ", f.find(")-(")) + 2;
    // A fault without a bracket or quote after its box gives npos here, and substr then takes the
    // rest of the text.
    const std::size_t end = f.find_first_of("(\"", after_box);
    std::string kind = f.substr(after_box, end - after_box);
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    kinds.push_back(kind);
  }
  return kinds;
}

TEST(TextLog, FindsTextsOverTextsAndOutOfTheirPanel) {
  using Kinds = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<Panel> panels;
    Kinds want;
  };
  // The faults are compared in order, so the text past the window must report the window before
  // the panel. The rows with equal texts differ in the panel: Play over Quit at the same places is
  // a fault in one panel but not when a cover lies between them, and a text at a clipped edge is a
  // fault in a fixed panel but not in a scrolling one.
  const Case cases[] = {
      {"apart", {{0, 0, 300, 200, PanelKind::Fixed, {}, {{"Play", 10, 30}, {"Quit", 10, 60}}}}, {}},
      {"over each other", {{0, 0, 300, 200, PanelKind::Fixed, {}, {{"Play", 10, 30}, {"Quit", 20, 35}}}}, {"overlaps"}},
      {"one pixel's edge shared", {{0, 0, 300, 200, PanelKind::Fixed, {}, {{"__", 10, 30}, {"TT", 10, 30 + 14}}}}, {}},
      {"below its panel", {{0, 0, 300, 40, PanelKind::Fixed, {}, {{"Play", 10, 45}}}}, {"leaves panel p"}},
      {"past its panel's side",
       {{0, 0, 40, 200, PanelKind::Fixed, {}, {{"Playing on", 10, 30}}}},
       {"leaves panel p sideways"}},
      {"past the window",
       {{0, 0, 300, 200, PanelKind::Fixed, {}, {{"Playing on", 280, 30}}}},
       {"runs out of the 300-wide window", "leaves panel p sideways"}},
      {"cut sideways by a clip",
       {{0, 0, 300, 200, PanelKind::Scrolling, IRect{0, 0, 30, 200}, {{"Playing on", 10, 30}}}},
       {"is cut sideways by the clip"}},
      {"scrolled past a scrolling panel's edge",
       {{0, 20, 300, 100, PanelKind::Scrolling, IRect{0, 20, 300, 100}, {{"Play", 10, 25}, {"Quit", 10, 300}}}},
       {}},
      {"cut at a fixed panel's edge",
       {{0, 20, 300, 100, PanelKind::Fixed, IRect{0, 20, 300, 100}, {{"Play", 10, 25}}}},
       {"leaves panel p"}},
      {"painted over by a cover",
       {{0, 0, 300, 200, PanelKind::Fixed, {}, {{"Play", 10, 30}}},
        {0, 10, 300, 40, PanelKind::Cover, {}, {{"Quit", 20, 35}}}},
       {}},
      {"over a text of its own cover",
       {{0, 10, 300, 40, PanelKind::Cover, {}, {{"Play", 10, 30}, {"Quit", 20, 35}}}},
       {"overlaps"}},
  };
  for (const Case& c : cases) EXPECT_EQ(faults_of(c.panels), c.want) << c.name;
}

TEST(TextLog, NotesTheInkAndThePanelOfEachText) {
  Canvas c = test::make_canvas(200, 100);
  TextLog log;
  c.log_texts(&log);
  // Drawn before the first begin_panel, so it is noted without a panel, which later counts as a
  // fault.
  c.draw_text(10, 80, "Before", kStyle);
  c.begin_panel("band", 0, 0, 200, 50);
  c.draw_text(10, 30, "Hi", kStyle);
  c.draw_text(10, 30, " ", kStyle);  // no ink: not noted
  c.set_clip(IRect{0, 0, 15, 100});
  c.draw_text(10, 30, "Hi", kStyle);
  c.log_texts(nullptr);
  // Logging has ended, so this text must not be noted: three remain, "Before" and "Hi" twice.
  c.draw_text(10, 60, "After", kStyle);
  ASSERT_EQ(log.texts.size(), 3u);
  EXPECT_FALSE(log.texts[0].panel);
  // The panel is held as an index into log.panels, not as a name.
  ASSERT_EQ(log.texts[1].panel, 0u);
  EXPECT_EQ(log.panels[0].name, "band");
  const DrawnText& hi = log.texts[1];
  // The ink starts a little right of the pen at 10, because a letter has some blank space at its
  // side.
  EXPECT_GE(hi.left, 10);
  EXPECT_LE(hi.left, 12);
  EXPECT_LE(hi.bottom, 30 + 1);
  EXPECT_GE(hi.bottom, 29);
  // The box holds ink while measure gives advances, which include the blank sides, hence the
  // tolerance of 3.
  EXPECT_NEAR(static_cast<float>(hi.right - hi.left), c.fonts().measure(kStyle, "Hi"), 3);
  // Without a clip the canvas's own width is noted; under the clip set above it is 15.
  EXPECT_EQ(hi.clip_right, 200);
  EXPECT_EQ(log.texts[2].clip_right, 15);
  EXPECT_EQ(log.faults().size(), 3u) << "no panel, cut sideways, over the first Hi";
}

}  // namespace
}  // namespace trellis::text_log_test
