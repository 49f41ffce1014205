// The save-states screen: a game's eight slots as photo cards on three
// tilted film strips, a detail pane with a magnifier and the slot's facts,
// and the dialog that guards deleting a slot. The cards are rendered into
// cached strip pictures and redrawn only when a slot's visible facts change.
// Key and mouse handling is the application's (app/states_actions).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "canvas/canvas.h"
#include "canvas/raster.h"
#include "drawings/drawing.h"
#include "session/ui_helpers.h"
#include "slots/slots.h"

namespace larkspire {

inline constexpr uint32_t kStripWidth = 816;
inline constexpr uint32_t kStripHeight = 298;
inline constexpr float kStatesHeader = 56;
inline constexpr float kStatesFooter = 44;

// What the screen remembers of one slot to notice that its card changed.
struct SlotView {
  enum class State : uint8_t { Readable = 0, Unreadable = 1, Empty = 2 };
  uint64_t frame_count = 0;
  uint64_t play_seconds = 0;
  uint64_t stamp = 0;  // save time in whole Unix seconds << 17, XOR the file length
  uint64_t thumb_hash = 0;
  State state = State::Empty;
  bool read_only = false;  // its card says so

  // Empty views are equal whatever their numbers.
  friend bool operator==(const SlotView& a, const SlotView& b);
};

SlotView slot_view_of(const std::optional<trellis::SlotInfo>& slot);

// What a load, save or delete asked for here came to, while no game runs
// to show it (a game's own toast does then).
struct StatesMessage {
  std::string text;
  std::chrono::steady_clock::time_point shown_at;
  bool failure = true;
};

// The game whose slots the screen shows while no game runs.
struct StatesTarget {
  std::filesystem::path rom_path;
  std::string title;
  trellis::SlotList slots;
};

struct StatesScreen {
  trellis::Drawing ring;
  std::vector<trellis::Pixmap> strips;
  std::vector<SlotView> views;
  std::optional<trellis::Canvas> strip_canvas;
  std::optional<trellis::Pixmap> shadow;
  std::optional<trellis::Pixmap> ring_picture;  // the ring at natural size, for scaled windows
  // The bare film with its sprocket holes, the same under every strip.
  std::optional<trellis::Pixmap> film;
  // The three strips with their shadows, tilted and scaled onto paper for
  // the whole scroll range, so a frame only copies the visible rows; a
  // changed strip is drawn again over the shadows' picture (paper and the
  // three shadows) in its own rows. Both are made again at a new scale.
  std::optional<trellis::Canvas> cards_canvas;
  std::optional<trellis::Pixmap> shadows_picture;
  float cards_for_scale = 0;
  bool strip_texts = true;  // the strips carry the cards' texts (large cards)
  float mouse_x = -1;
  float mouse_y = -1;
  std::optional<HitRect> load_area;
  std::optional<HitRect> save_over_area;
  std::optional<HitRect> delete_area;
  HitRect cards_area;
  std::array<HitRect, 8> card_areas{};
  std::array<HitRect, 2> confirm_buttons{};  // Delete, Keep
  float scroll = 0;
  // While present the delete confirmation is up: focused button (0 Delete,
  // 1 Keep) and the slot it would delete.
  std::optional<std::pair<uint8_t, uint8_t>> confirm;
  bool follow = true;
  uint8_t selected = 1;
  std::optional<StatesMessage> message;
  // Strip renders so far (passes over the changed strips); lets tests and
  // benchmarks see the cache work.
  uint64_t strip_renders = 0;

  // The screen as it opens on `current_slot` (0 counts as 1, above 8 as 8).
  static StatesScreen open(uint8_t current_slot);
};

// What one draw shows: the game's slots and title, whether it runs, and
// what the player's last action here came to (in the footer, for a while).
struct StatesInput {
  const trellis::SlotList& slots;
  std::string_view title;
  bool game_running = false;
  std::optional<trellis::FooterNote> message = std::nullopt;
};

// Layout of a canvas size, shared by the drawing and its tests.
struct StatesLayout {
  float available = 1;  // height between header and footer
  float pane_width = 300;
  float pane_x = 0;
  float scale = 1;
  float max_scroll = 0;
};
StatesLayout states_layout(float width, float height);

// The scroll that keeps the selected card's row in view (when following)
// and lies inside the scroll range.
float states_scroll(const StatesLayout& layout, float scroll, bool follow, uint8_t selected);

// "{} B" under a kilobyte, else "{} KB", "{} MB" or "{:.1} MB".
std::string format_slot_size(uint64_t bytes);

// Draws the whole screen and updates scroll, caches and hit areas.
void draw_save_states(StatesScreen& screen, trellis::Canvas& canvas, const StatesInput& input);

// Removes the slot file and then its picture. Missing files are not errors;
// the first other failure stops with "deleting {path}: {reason}".
base::Result<void> delete_slot_files(const std::filesystem::path& rom_path, uint8_t slot);

// Fills the rectangle with the colour at an opacity, anti-aliased, ignoring
// the canvas clip. Non-finite or inverted rectangles draw nothing.
void fill_rect_rgb(trellis::Canvas& canvas, float x, float y, float width, float height, trellis::Rgb colour,
                   uint8_t opacity);

}  // namespace larkspire
