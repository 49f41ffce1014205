/*
 * Answers art jobs on one worker thread, with helpers for naming captures, copying covers and
 * scaling pictures. Each received job goes to ArtWorker::handle, which replies at once from a
 * state thumbnail or a kept PNG, or else queues the capture. Queued captures run one at a time,
 * and only while no job is waiting, so quick answers are not stuck behind slow work. capture_path
 * links a game to its kept PNG, so its result must stay the same from run to run or earlier
 * captures are no longer found.
 */
#include "library/capture/art_thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <system_error>
#include <thread>

#include "base/path_names.h"
#include "base/print.h"
#include "library/capture/capture_png.h"
#include "library/paths.h"
#include "prefs/files.h"
#include "prefs/write_atomic.h"
#include "text/utf8.h"

namespace trellis {

namespace {

// This wait also follows a failed capture, and a job arriving during it is handled once it ends.
constexpr auto kPauseAfterCapture = std::chrono::milliseconds(40);

// For captures in /a/captures this gives /a/covers; if there is no parent, the covers go inside
// the captures folder.
std::filesystem::path covers_folder(const std::filesystem::path& captures) {
  const auto parent = parent_folder(captures);
  return parent ? *parent / "covers" : captures / "covers";
}

// The game file's stem by the library's rules ("game" without a name), in
// its own bytes: two names never share a cover through a lossy conversion.
std::string cover_stem(const std::filesystem::path& game) {
  const std::string& s = game.native();
  std::string_view trimmed = s;
  while (!trimmed.empty() && base::is_separator(trimmed.back())) trimmed.remove_suffix(1);
  const size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // Trailing separators were trimmed for this test, so "/x/../" gives ".." just as "/x/.." does.
  if (last == "..") return "..";
  const auto stem = base::file_stem(s);
  if (!stem) return "game";
  return std::string(*stem);
}

ArtImage to_art(RgbPicture&& p) {
  return ArtImage{.rgb = std::move(p.rgb), .width = p.width, .height = p.height, .id = next_art_id()};
}

// Refers to library_art_thread's own parameters, so it must not outlive that call. Both methods
// return false to end the thread.
struct ArtWorker {
  Sender<ArtResult>& results;
  const std::optional<std::filesystem::path>& captures;
  const GameSystem& system;
  std::stop_token stop;
  std::deque<ArtJob::Capture> pending_captures;

  // False when the library is gone.
  bool handle(ArtJob job) {
    if (auto* refresh = std::get_if<ArtJob::Refresh>(&job.value)) {
      if (auto pic = system.latest_state_thumbnail(refresh->path))
        return results.send(ArtResult{refresh->path, std::move(*pic)});
      // A refresh without a thumbnail sends nothing and does not fall back to a capture.
      return true;
    }
    // Whatever is not a Refresh is taken as a Capture; std::get would throw for a third kind of
    // job.
    auto& capture = std::get<ArtJob::Capture>(job.value);
    if (auto pic = system.latest_state_thumbnail(capture.path))
      return results.send(ArtResult{capture.path, std::move(*pic)});
    // Without a captures folder there is nowhere to keep a picture, so the job ends here
    // unanswered.
    if (!captures) return true;
    const auto file = *captures / capture_path(capture.code, capture.path);
    if (auto kept = read_capture_png(file)) {
      // Done for a kept capture too, so a cover that has since been deleted comes back.
      write_cover(*captures, capture.path, file);
      return results.send(ArtResult{capture.path, to_art(std::move(*kept))});
    }
    pending_captures.push_back(std::move(capture));
    return true;
  }

  // The queue must not be empty: front() on an empty deque is undefined. A failed capture still
  // returns true, so the ones behind it get their turn.
  bool capture_next() {
    ArtJob::Capture job = std::move(pending_captures.front());
    pending_captures.pop_front();
    if (!captures) return true;
    const auto file = *captures / capture_path(job.code, job.path);
    bool alive = true;
    try {
      auto pic = system.capture_label_art(job.path, file, stop);
      // Tested before the result, so a capture cut short by the stop is not reported as a failure;
      // a picture that was finished by then is dropped.
      if (stop.stop_requested()) return false;
      if (pic) {
        // write_cover reads `file`, so it has to come after the capture that was given that path.
        write_cover(*captures, job.path, file);
        alive = results.send(ArtResult{job.path, std::move(*pic)});
      } else {
        base::print(stderr, "warning: title capture for {}: {}\n", path_text(job.path), pic.error().full());
      }
    } catch (...) {
      // An exception that left the thread's body would end the whole program, so one bad game
      // costs just a warning.
      base::print(stderr, "warning: title capture for {} panicked\n", path_text(job.path));
    }
    if (!alive) return false;
    std::this_thread::sleep_for(kPauseAfterCapture);
    return true;
  }
};

}  // namespace

void library_art_thread(Receiver<ArtJob> jobs, Sender<ArtResult> results, std::optional<std::filesystem::path> captures,
                        std::shared_ptr<const GameSystem> system, std::stop_token stop) {
  ArtWorker worker{results, captures, *system, stop, {}};
  while (!stop.stop_requested()) {
    // Nothing is pending, so the thread can block. A stop request does not wake recv(); a new job
    // or the closing of the last sender does.
    if (worker.pending_captures.empty()) {
      auto job = jobs.recv();
      if (!job) return;
      if (!worker.handle(std::move(*job))) return;
      continue;
    }
    // Polled before each capture: with three pending, a refresh that arrives during the first is
    // answered before the second starts.
    auto job = jobs.try_recv();
    if (job) {
      if (!worker.handle(std::move(*job))) return;
    } else if (job.error() == RecvError::Disconnected) {
      // Disconnected is reported once the job queue is empty, so jobs already sent were handled;
      // captures still pending are given up.
      return;
    } else if (!worker.capture_next()) {
      return;
    }
  }
}

std::string capture_path(std::string_view code, const std::filesystem::path& game) {
  std::string part;
  for (char32_t c : decode_utf8(code)) {
    const bool keep = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    // One "_" stands for a whole code point, not for each of its bytes: "AB-É" becomes "AB__".
    part.push_back(keep ? static_cast<char>(c) : '_');
  }
  if (code.empty()) part = "XXXX";
  // The path's own bytes: names that differ only where they are not UTF-8
  // get captures of their own.
  uint64_t hash = 0xcbf29ce484222325ull;
  // The bytes are taken as unsigned, since a negative char would be sign-extended and change the
  // hash for names outside ASCII.
  for (unsigned char b : game.native()) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  // Zero padding keeps the hash at 16 digits. An empty code and an empty path give
  // "XXXX-cbf29ce484222325.png".
  return fmt::format("{}-{:016x}.png", part, hash);
}

void write_cover(const std::filesystem::path& captures, const std::filesystem::path& game,
                 const std::filesystem::path& source) {
  const auto folder = covers_folder(captures);
  const auto cover = folder / (cover_stem(game) + ".png");
  std::error_code ec;
  const auto source_size = std::filesystem::file_size(source, ec);
  if (!ec) {
    std::error_code ec2;
    // symlink_status does not follow links, so a link in the cover's place does not count as a
    // cover already there.
    const auto status = std::filesystem::symlink_status(cover, ec2);
    if (!ec2 && std::filesystem::is_regular_file(status) && std::filesystem::file_size(cover, ec2) == source_size &&
        !ec2)
      return;
  }
  auto fail = [&](const std::string& why) { base::print(stderr, "warning: cover {}: {}\n", path_text(cover), why); };
  // A successful call clears `ec`, so an earlier failure to size the source is not mistaken for
  // one here; read_file reports that one.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  const auto bytes = read_file(source, kMaxCaptureFileBytes);
  if (!bytes) return fail("reading " + path_text(source) + ": " + bytes.error().reason);
  // A fresh temporary name per write, so two art threads never share one.
  if (auto r = write_atomic(cover, *bytes); !r) fail(r.error().full());
}

std::vector<uint8_t> scale_thumbnail(const ArtImage& picture, uint32_t box_w, uint32_t box_h) {
  std::vector<uint8_t> out(static_cast<size_t>(box_w) * box_h * 3, 0);
  const uint64_t w = picture.width, h = picture.height;
  // An empty or too short picture gives a black box of the requested size, and the sampling below
  // never reads past the pixels.
  if (w == 0 || h == 0 || picture.rgb.size() < w * h * 3) return out;
  const float sx = static_cast<float>(box_w) / static_cast<float>(w);
  const float sy = static_cast<float>(box_h) / static_cast<float>(h);
  // The larger ratio fills the box both ways. For 200x100 into 50x50 the ratios are 0.25 and 0.5,
  // so scale is 0.5, off_x is 50 and off_y is 0; columns 51 to 149 are sampled.
  const float scale = std::isnan(sy) ? sx : std::max(sx, sy);
  const float off_x = (static_cast<float>(w) - static_cast<float>(box_w) / scale) * 0.5f;
  const float off_y = (static_cast<float>(h) - static_cast<float>(box_h) / scale) * 0.5f;
  // Clamps before converting, because casting a float outside the integer's range is undefined.
  // `limit` must be at least 1, which the early return ensures.
  auto source = [](float v, uint64_t limit) -> uint64_t {
    if (!(v > 0)) return 0;  // negative or NaN
    const float top = static_cast<float>(limit - 1);
    return v >= top ? limit - 1 : static_cast<uint64_t>(v);
  };
  for (uint32_t i = 0; i < box_h; ++i) {
    // Adding 0.5 samples at the centre of the output pixel rather than at its edge.
    const uint64_t sy_row = source((static_cast<float>(i) + 0.5f) / scale + off_y, h);
    for (uint32_t j = 0; j < box_w; ++j) {
      const uint64_t sx_col = source((static_cast<float>(j) + 0.5f) / scale + off_x, w);
      const uint8_t* p = picture.rgb.data() + (sy_row * w + sx_col) * 3;
      uint8_t* q = out.data() + (static_cast<size_t>(i) * box_w + j) * 3;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  return out;
}

}  // namespace trellis
