/*
 * Checks how game pictures are named, decoded, scaled, copied as covers and produced in the
 * background. The art thread takes jobs from one channel and sends pictures to another. For each
 * capture job it prefers a save-state thumbnail, then a usable capture file already on disk, and
 * only then runs a new capture. The thread tests use a fake game system that counts calls, and a
 * small rig that owns the channels and the thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/capture/art_thread.h"
#include "library/capture/capture_png.h"
#include "library_fake_system.h"
#include "library_test_support.h"

namespace trellis::library_art_test {
namespace {

using test::FakeSystem;
using test::make_png;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(LibraryCapturePath, NamesFromCodeAndPathHash) {
  // An empty code becomes XXXX. In the last case the space becomes one underscore, and so does the
  // two-byte é, so replacement goes by character and not by byte.
  struct {
    const char* code;
    const char* path;
    const char* want;
  } cases[] = {
      // FNV-1a of "" is the offset basis; of "a" the published test value.
      {"0A1B2C3D", "", "0A1B2C3D-cbf29ce484222325.png"},
      {"", "a", "XXXX-af63dc4c8601ec8c.png"},
      {"ab c\xc3\xa9", "a", "ab_c_-af63dc4c8601ec8c.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_path(c.code, c.path), c.want);
  // The hash covers the whole path, so two games with the same code and file name in different
  // folders do not share a capture.
  EXPECT_NE(capture_path("0A1B2C3D", "/one/g.nes"), capture_path("0A1B2C3D", "/two/g.nes"));
  // Names that differ only where they are not UTF-8 (a copy of one game
  // under both) keep captures of their own.
  EXPECT_NE(capture_path("0A1B2C3D", "/g/caf\xe9.nes"), capture_path("0A1B2C3D", "/g/caf\xe8.nes"));
}

// Each game file's cover has a name of its own: "\" is part of the name,
// and a name that is not UTF-8 is kept as its bytes.
TEST(LibraryCover, TwoGameNamesNeverShareACover) {
  // Treating the backslash as a separator would reduce the first pair to "Star", and replacing
  // invalid bytes would make the second pair equal. Either way one cover would stand for two
  // games.
  const std::pair<const char*, const char*> pairs[] = {
      {"/g/USA\\Star.nes", "/g/EUR\\Star.nes"},
      {"/g/caf\xe9.nes", "/g/caf\xe8.nes"},
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first);
    TempDir tmp;
    const auto captures = tmp.path / "data" / "captures";
    write_file(captures / "one.png", "PNG-ONE");
    write_file(captures / "two.png", "PNG-TWO!");
    write_cover(captures, first, captures / "one.png");
    write_cover(captures, second, captures / "two.png");
    std::vector<std::string> covers;
    for (const auto& e : fs::directory_iterator(tmp.path / "data" / "covers")) covers.push_back(read_file(e.path()));
    // Directory iteration has no fixed order, so the contents are sorted before they are compared.
    std::sort(covers.begin(), covers.end());
    EXPECT_EQ(covers, (std::vector<std::string>{"PNG-ONE", "PNG-TWO!"}));
  }
}

TEST(LibraryScaleThumbnail, CoversTheBoxCuttingEqually) {
  ArtImage pic{{}, 256, 240, 1};
  pic.rgb.resize(256 * 240 * 3);
  // Red holds the source column and green the source row, so any output pixel tells which source
  // pixel it was taken from.
  for (size_t i = 0; i < 256 * 240; ++i) {
    pic.rgb[i * 3] = static_cast<uint8_t>(i % 256);      // column
    pic.rgb[i * 3 + 1] = static_cast<uint8_t>(i / 256);  // row
  }
  EXPECT_EQ(scale_thumbnail(pic, 256, 240), pic.rgb);

  // 52x78: scale 78/240 keeps the full height and cuts the sides.
  const auto small = scale_thumbnail(pic, 52, 78);
  ASSERT_EQ(small.size(), 52u * 78 * 3);
  // The larger of 52/256 and 78/240 is used, 0.325, so the box is filled. It shows 52 / 0.325 =
  // 160 source columns, leaving 48 to cut on each side. Output column 0 then reads source column
  // 49 and column 51 reads 206, which add up to 255.
  const float scale = 78.0f / 240.0f;
  const float off_x = (256.0f - 52.0f / scale) * 0.5f;
  for (uint32_t j : {0u, 25u, 51u}) {
    const auto col = static_cast<uint8_t>((static_cast<float>(j) + 0.5f) / scale + off_x);
    EXPECT_EQ(small[j * 3], col) << j;
  }
  // Green of the first pixel in the bottom row: 77.5 / 0.325 is 238.46, so source row 238.
  EXPECT_EQ(small[(77 * 52) * 3 + 1], static_cast<uint8_t>((77.5f) / scale));
  EXPECT_LT(small[0], small[51 * 3]);
  EXPECT_EQ(small[0] + small[51 * 3], 255);  // equal cuts on both sides

  // An image without width gives a black box of the requested size, 3 x 2 x 3 = 18 bytes, instead
  // of a division by zero or an empty result.
  ArtImage empty{{}, 0, 10, 2};
  EXPECT_EQ(scale_thumbnail(empty, 3, 2), std::vector<uint8_t>(18, 0));
  // A 2x2 image needs 12 bytes and this one has 3. It must also come out black, without reading
  // past the data.
  ArtImage short_data{{1, 2, 3}, 2, 2, 3};  // fewer bytes than it claims
  EXPECT_EQ(scale_thumbnail(short_data, 1, 1), std::vector<uint8_t>(3, 0));
}

TEST(LibraryCapturePng, AcceptsOnlyEightBitGreyRgbAndRgba) {
  struct {
    uint8_t colour_type;
    bool usable;
  } cases[] = {{0, true}, {2, true}, {3, false}, {6, true}};
  for (const auto& c : cases) {
    // The fill value goes into every channel. Grey must therefore be expanded to three equal
    // bytes, and for RGBA the alpha of 77 must be dropped without darkening the colours.
    const auto got = decode_capture_png(make_png(5, 4, c.colour_type, 77));
    ASSERT_EQ(got.has_value(), c.usable) << int(c.colour_type);
    if (got) {
      EXPECT_EQ(got->width, 5u);
      EXPECT_EQ(got->height, 4u);
      EXPECT_EQ(got->rgb, std::vector<uint8_t>(5 * 4 * 3, 77));
    }
  }
  // One pixel wider than the limit, with a height of 1, so only the side length can be the reason
  // for refusal.
  EXPECT_FALSE(decode_capture_png(make_png(kMaxCaptureSide + 1, 1, 2, 0)));
  auto truncated = make_png(5, 4, 2, 1);
  // Twenty bytes take away the 12-byte IEND chunk and the last 8 bytes of the image data chunk
  // before it.
  truncated.resize(truncated.size() - 20);
  EXPECT_FALSE(decode_capture_png(truncated));
  EXPECT_FALSE(decode_capture_png({}));
}

TEST(LibraryCover, CopiedOnlyWhenTheSizeDiffers) {
  TempDir tmp;
  const auto captures = tmp.path / "data" / "captures";
  // The content is no real PNG: a cover is a plain copy of the file, made without decoding it.
  write_file(captures / "cap.png", "PNGDATA1");
  write_cover(captures, "/games/Star Path (USA).nes", captures / "cap.png");
  // Covers go into a folder beside the captures folder, under the game's file name with the
  // extension replaced. The region tag stays in the name.
  const auto cover = tmp.path / "data" / "covers" / "Star Path (USA).png";
  EXPECT_EQ(read_file(cover), "PNGDATA1");
  write_file(captures / "cap.png", "PNGDATA2");  // same size: kept
  write_cover(captures, "/games/Star Path (USA).nes", captures / "cap.png");
  EXPECT_EQ(read_file(cover), "PNGDATA1");
  // Nine bytes instead of eight, so this time the cover is replaced.
  write_file(captures / "cap.png", "PNGDATA-3");
  write_cover(captures, "/games/Star Path (USA).nes", captures / "cap.png");
  EXPECT_EQ(read_file(cover), "PNGDATA-3");
  // No file name: "game".
  write_cover(captures, "/", captures / "cap.png");
  EXPECT_TRUE(fs::exists(tmp.path / "data" / "covers" / "game.png"));
  // A failure is a warning only.
  write_file(tmp.path / "blocked" / "covers", "a file where the folder should be");
  testing::internal::CaptureStderr();
  write_cover(tmp.path / "blocked" / "captures", "/g/x.nes", captures / "cap.png");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("warning: cover "), std::string::npos);
}

// Feeds jobs to a running art thread and collects results.
struct ArtRig {
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  Sender<ArtJob> jobs;
  Receiver<ArtResult> results;
  // Declared last so that it is destroyed first. The jthread destructor requests a stop and joins
  // while the other members still exist, which matters when a test returns early.
  std::jthread thread;

  void start(std::optional<fs::path> captures) {
    auto [jtx, jrx] = make_channel<ArtJob>();
    auto [rtx, rrx] = make_channel<ArtResult>();
    jobs = std::move(jtx);
    results = std::move(rrx);
    // The rig keeps the sending end for jobs and the receiving end for results; the thread owns
    // the opposite ends. The lambda is mutable because it moves them out of its captures.
    thread = std::jthread(
        [jrx = std::move(jrx), rtx = std::move(rtx), captures, sys = system](std::stop_token stop) mutable {
          library_art_thread(std::move(jrx), std::move(rtx), captures, sys, stop);
        });
  }
  // Closes the job channel and waits for the thread to finish its work.
  std::vector<ArtResult> finish() {
    // Closing comes first because it is what lets the thread run out of work; joining before that
    // could wait forever. Once the thread has ended, an empty channel really means there are no
    // more results.
    jobs.close();
    thread.join();
    std::vector<ArtResult> out;
    while (auto r = results.try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

TEST(LibraryArtThreads, ThumbnailThenKeptCaptureThenFreshCapture) {
  TempDir tmp;
  const auto captures = tmp.path / "captures";
  ArtRig rig;
  rig.system->with_thumbnail = {"/g/saved.nes"};
  rig.system->capture_fails = {"/g/fails.nes"};
  rig.system->capture_throws = {"/g/throws.nes"};
  const auto kept = make_png(8, 6, 0, 200);
  write_file(captures / capture_path("00000002", "/g/kept.nes"),
             std::string(reinterpret_cast<const char*>(kept.data()), kept.size()));
  // A palette PNG is a valid file that the decoder refuses, so this game has to be captured again
  // although a file is present.
  const auto palette = make_png(8, 6, 3, 1);
  write_file(captures / capture_path("00000003", "/g/palette.nes"),
             std::string(reinterpret_cast<const char*>(palette.data()), palette.size()));

  testing::internal::CaptureStderr();
  rig.start(captures);
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/saved.nes", "00000001"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/kept.nes", "00000002"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/palette.nes", "00000003"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/fresh.nes", "00000004"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/fails.nes", "00000005"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/throws.nes", "00000006"}});
  // The fake has no thumbnail for this game, so the refresh adds no fifth result.
  rig.jobs.send(ArtJob{ArtJob::Refresh{"/g/fresh.nes"}});
  // Wait until the captures are done before closing, so none is dropped.
  while (rig.system->captures < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto results = rig.finish();
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<std::string> paths;
  for (const auto& r : results) paths.push_back(r.path.string());
  // The failing and the throwing capture send no picture, and neither of them ends the thread.
  EXPECT_EQ(paths, (std::vector<std::string>{"/g/saved.nes", "/g/kept.nes", "/g/palette.nes", "/g/fresh.nes"}));
  EXPECT_EQ(results[1].image.width, 8u);
  EXPECT_EQ(results[1].image.rgb, std::vector<uint8_t>(8 * 6 * 3, 200));
  EXPECT_EQ(results[2].image.width, 256u);  // palette file captured again
  // Picture ids must grow in the order of arrival.
  for (size_t i = 1; i < results.size(); ++i) EXPECT_GT(results[i].image.id, results[i - 1].image.id);
  // Captures in queue order; the saved game and the kept file never captured.
  EXPECT_EQ(rig.system->captured_paths(),
            (std::vector<std::string>{"/g/palette.nes", "/g/fresh.nes", "/g/fails.nes", "/g/throws.nes"}));
  EXPECT_NE(err.find("warning: title capture for /g/fails.nes: image truncated in PRG ROM\n"), std::string::npos);
  EXPECT_NE(err.find("warning: title capture for /g/throws.nes panicked\n"), std::string::npos);
  // Covers for kept and fresh captures, none for the saved game.
  EXPECT_TRUE(fs::exists(tmp.path / "covers" / "kept.png"));
  EXPECT_TRUE(fs::exists(tmp.path / "covers" / "fresh.png"));
  EXPECT_FALSE(fs::exists(tmp.path / "covers" / "saved.png"));
  // The new capture replaced the palette file under the same name, so it can now be decoded.
  EXPECT_TRUE(read_capture_png(captures / capture_path("00000003", "/g/palette.nes")));
}

TEST(LibraryArtThreads, WithoutCapturesFolderOnlyThumbnailsArrive) {
  ArtRig rig;
  rig.system->with_thumbnail = {"/g/saved.nes"};
  rig.start(std::nullopt);
  // This game has no thumbnail and there is nowhere to store a capture, so its job yields nothing.
  // The next job must still be served.
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/other.nes", "1"}});
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/saved.nes", "2"}});
  const auto results = rig.finish();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].path, "/g/saved.nes");
  EXPECT_EQ(rig.system->captures, 0);
}

TEST(LibraryArtThreads, StopEndsARunningCaptureWithoutWritingIt) {
  TempDir tmp;
  ArtRig rig;
  // The fake capture returns only once a stop is requested. The wait below makes sure that the
  // stop arrives while it is running.
  rig.system->capture_blocks = {"/g/long.nes"};
  rig.start(tmp.path / "captures");
  rig.jobs.send(ArtJob{ArtJob::Capture{"/g/long.nes", "1"}});
  while (rig.system->captures < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  testing::internal::CaptureStderr();
  // The job channel is still open here, so the stop request alone has to end both the capture and
  // the thread.
  rig.thread.request_stop();
  rig.thread.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a cancelled capture is no failure
  EXPECT_FALSE(fs::exists(tmp.path / "captures" / capture_path("1", "/g/long.nes")));
}

}  // namespace
}  // namespace trellis::library_art_test
