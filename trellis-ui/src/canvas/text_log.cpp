/*
 * Recorded text boxes are checked in two passes, and each fault found becomes one readable line.
 * The first pass holds every text against the window, its panel and its clip; the second compares
 * the visible parts of each pair of texts. Both rely on drawing order, since a text's position in
 * the list tells what was painted before it.
 */
#include "canvas/text_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace trellis {

namespace {

struct Box {
  std::int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

// Where the text and its clip do not meet, the edges come out crossed and empty() reports it.
Box visible(const DrawnText& t) {
  return {std::max(t.left, t.clip_left), std::max(t.top, t.clip_top), std::min(t.right, t.clip_right),
          std::min(t.bottom, t.clip_bottom)};
}

std::string describe(const DrawnText& t) {
  return fmt::format("\"{}\" ({}, {})-({}, {})", t.text, t.left, t.top, t.right, t.bottom);
}

}  // namespace

void TextLog::clear() {
  panels.clear();
  texts.clear();
}

std::vector<std::string> TextLog::faults() const {
  std::vector<std::string> out;
  for (const DrawnText& t : texts) {
    if (!t.panel) {
      out.push_back(fmt::format("{} is drawn in no panel", describe(t)));
      // There is no panel to look up, but the text still takes part in the overlap pass.
      continue;
    }
    const TextPanel& p = panels[*t.panel];
    // Rounded outwards, so a partly covered pixel belongs to the panel: x 10.4 and width 20.2 give
    // 10 to 31.
    const auto px0 = static_cast<std::int64_t>(std::floor(p.x));
    const auto py0 = static_cast<std::int64_t>(std::floor(p.y));
    const auto px1 = static_cast<std::int64_t>(std::ceil(p.x + p.width));
    const auto py1 = static_cast<std::int64_t>(std::ceil(p.y + p.height));
    const Box seen = visible(t);
    // Sideways a text is never cut: not by the window, its panel or a clip.
    if (t.left < 0 || t.right > width)
      out.push_back(fmt::format("{} runs out of the {}-wide window", describe(t), width));
    // Leaving the panel hides the sideways clip fault, so one overrun is not told twice; the
    // window fault above is separate and may appear as well.
    if (t.left < px0 || t.right > px1)
      out.push_back(fmt::format("{} leaves panel {} sideways ({} to {})", describe(t), p.name, px0, px1));
    else if (t.left < t.clip_left || t.right > t.clip_right)
      out.push_back(fmt::format("{} is cut sideways by the clip ({} to {})", describe(t), t.clip_left, t.clip_right));
    if (p.kind == PanelKind::Scrolling) {
      // Only the visible part is judged, so a line scrolled wholly out of view is no fault.
      if (!seen.empty() && (seen.top < py0 || seen.bottom > py1))
        out.push_back(fmt::format("{} shows outside scrolling panel {} ({} to {})", describe(t), p.name, py0, py1));
    } else if (t.top < py0 || t.bottom > py1) {
      out.push_back(fmt::format("{} leaves panel {} ({} to {})", describe(t), p.name, py0, py1));
    } else if (t.top < t.clip_top || t.bottom > t.clip_bottom || t.bottom > height) {
      out.push_back(fmt::format("{} is cut by the clip or the window", describe(t)));
    }
  }
  for (std::size_t j = 0; j < texts.size(); ++j) {
    const Box b = visible(texts[j]);
    if (b.empty()) continue;
    const TextPanel* covering =
        texts[j].panel && panels[*texts[j].panel].kind == PanelKind::Cover ? &panels[*texts[j].panel] : nullptr;
    for (std::size_t i = 0; i < j; ++i) {
      // With first_text 5, texts 0 to 4 lie under the cover and are skipped, while 5 onwards are
      // still compared.
      if (covering && i < covering->first_text) continue;  // painted over
      const Box a = visible(texts[i]);
      // Rows 10-20 and 19-30 share one pixel and pass; 10-20 and 18-30 share two and count if they
      // also share more than one column.
      const Box both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
      // Rows of two lines may share one pixel's edge (an underscore over a
      // capital); more than that is text over text.
      if (!a.empty() && both.right - both.left > 1 && both.bottom - both.top > 1)
        out.push_back(fmt::format("{} overlaps {}", describe(texts[i]), describe(texts[j])));
    }
  }
  return out;
}

}  // namespace trellis
