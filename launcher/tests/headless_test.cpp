/*
 * Checks the runs without a window: the verdicts, exit codes and messages of run_headless and
 * run_bench, the two helpers that clean result text and hash a frame, and finally the built
 * program itself. Most tests fill a Cli, call the run function in this process and compare the
 * text caught in string streams. ROMs come either from the build, in which case tests skip when
 * they are absent, or from bytes written to a temporary folder. The last test spawns the binary,
 * as only a real process shows what main does.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "headless.h"
#include "leak_check_env.h"

// POSIX leaves this declaration to the program; run_program passes it on when a test gives no
// environment of its own.
extern char** environ;

namespace larkspire::headless_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Outcome {
  // From run_program, -1 means that the process did not exit by itself, for example because a
  // signal ended it.
  int code;
  std::string out, err;
};

// The Cli is taken by value, so setting headless here leaves the caller's copy alone and a test
// can change it and run again.
Outcome headless(Cli cli) {
  cli.headless = true;
  std::ostringstream out, err;
  int code = run_headless(cli, out, err);
  return {code, out.str(), err.str()};
}

Outcome headless(const std::string& rom, uint32_t frames = 600) {
  Cli cli;
  cli.rom = rom;
  cli.frames = frames;
  return headless(cli);
}

// Our own protocol ROMs, assembled at build time.
std::string asm_rom(const std::string& name) { return std::string(LARKSPIRE_ASM_ROMS) + "/protocol-" + name + ".nes"; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave the test running. Only the "pass" ROM is looked for, standing for the whole set.
#define REQUIRE_ASM_ROMS()          \
  if (!fs::exists(asm_rom("pass"))) \
  GTEST_SKIP() << "assembled protocol ROMs not found in " << LARKSPIRE_ASM_ROMS << " (ca65/ld65 missing?)"

// Gives each test a fresh folder with a random name, so that tests running side by side do not
// share files. The aliases below reuse it under the suite names that appear in the test report.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("larkspire-headless-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    std::string p = (dir_ / name).string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  fs::path dir_;
};

using HeadlessProtocol = TempDir;

TEST_F(HeadlessProtocol, VerdictsAndExitCodes) {
  REQUIRE_ASM_ROMS();
  struct Case {
    std::string rom;
    uint32_t frames;
    int code;
    std::string last_line;
  };
  // The same "running" ROM with two limits shows that the message gives the frames really run.
  // "jam" stops after 1 frame although 600 are allowed. "longtext" expects 0x7FFF - 0x6004 = 8187
  // letters, so a long text must not be cut.
  const std::vector<Case> cases = {
      {"pass", 600, 0, "blargg: PASS (all good \uFFFD done)"},
      {"fail", 600, 1, "blargg: FAIL (status $05: bad thing)"},
      {"running", 600, 1, "blargg: FAIL (no result after 600 frames (status $80): still going)"},
      {"running", 25, 1, "blargg: FAIL (no result after 25 frames (status $80): still going)"},
      {"jam", 600, 1, "blargg: FAIL (no result after 1 frames (status $80): )"},
      {"resets", 600, 0, "blargg: PASS (resets=2)"},
      {"longtext", 600, 1, "blargg: FAIL (status $07: " + std::string(0x7FFF - 0x6004, 'A') + ")"},
  };
  for (const auto& c : cases) {
    Outcome r = headless(asm_rom(c.rom), c.frames);
    EXPECT_EQ(r.code, c.code) << c.rom << "\n" << r.out << r.err;
    ASSERT_FALSE(r.out.empty()) << c.rom;
    // Without its closing newline, the body's last newline is the one before the final line. If
    // there is only one line, rfind gives npos, and npos + 1 wraps to 0, which takes the whole
    // body.
    std::string body = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last_line) << c.rom;
    EXPECT_EQ(r.out.rfind("frames=", 0), 0u) << c.rom;
  }
}

TEST_F(HeadlessProtocol, ResultEndsTheRunAtOnce) {
  REQUIRE_ASM_ROMS();
  Outcome r = headless(asm_rom("pass"));
  // The result is written during the first frame.
  EXPECT_EQ(r.out.rfind("frames=1 fb_hash=", 0), 0u) << r.out;

  Outcome plain = headless(asm_rom("plain"), 12);
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out.find("blargg"), std::string::npos);
  EXPECT_EQ(plain.out.rfind("frames=12 fb_hash=", 0), 0u) << plain.out;

  // No frame runs: the freshly built machine has not signed yet.
  Outcome zero = headless(asm_rom("running"), 0);
  // The same ROM fails with code 1 after 25 frames; with none run there is no verdict and so no
  // failure.
  EXPECT_EQ(zero.code, 0);
  EXPECT_EQ(zero.out.rfind("frames=0 fb_hash=", 0), 0u) << zero.out;
  EXPECT_EQ(zero.out.find("blargg"), std::string::npos) << zero.out;
}

TEST_F(HeadlessProtocol, ResetsSevenFramesAfterTheRequestAndOncePerRequest) {
  REQUIRE_ASM_ROMS();
  ::setenv("NES_DEBUG_RESET", "", 1);
  Outcome r = headless(asm_rom("resets"));
  ::unsetenv("NES_DEBUG_RESET");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The first request is up before frame 0 ends: the reset opens frame 7.
  EXPECT_EQ(r.err.rfind("reset at frame 7: ", 0), 0u) << r.err;
  // One line is written per reset, so the count must agree with the "resets=2" that the ROM itself
  // reports.
  size_t lines = 0;
  for (char ch : r.err) lines += ch == '\n';
  EXPECT_EQ(lines, 2u) << r.err;

  Outcome quiet = headless(asm_rom("resets"));
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
  EXPECT_EQ(quiet.out, r.out);

  // A limit that falls before the scheduled reset: it never happens.
  Outcome cut = headless(asm_rom("resets"), 7);
  // Seven frames are frames 0 to 6, and the reset would open frame 7, so the status still holds
  // the request.
  EXPECT_EQ(cut.code, 1);
  EXPECT_NE(cut.out.find("no result after 7 frames (status $81)"), std::string::npos) << cut.out;
}

TEST_F(HeadlessProtocol, DumpScreen) {
  REQUIRE_ASM_ROMS();
  Cli cli;
  cli.rom = asm_rom("plain");
  cli.frames = 3;
  cli.dump_screen = (dir_ / "shot.png").string();
  Outcome ok = headless(cli);
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.out.find("\nscreen: " + *cli.dump_screen + "\n"), std::string::npos) << ok.out;
  EXPECT_TRUE(fs::exists(*cli.dump_screen));

  // A picture that could never be written is refused before any frame runs.
  cli.rom = asm_rom("pass");
  cli.dump_screen = (dir_ / "no" / "such" / "shot.png").string();
  // This ROM reports PASS within its first frame, so the empty output below proves that nothing
  // ran.
  Outcome bad = headless(cli);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "") << "no frames line, no verdict";
  EXPECT_EQ(bad.err, "error: dump-screen: writing " + *cli.dump_screen + ": No such file or directory\n");
}

using BadInput = TempDir;

TEST_F(BadInput, EveryKindEndsWithAnErrorLineAndCode2) {
  // An iNES header announcing 2 PRG units of 16 KiB and 1 CHR unit of 8 KiB, hence the 16 + 32768
  // + 8192 bytes of a full image below. The truncated one has only 1000 bytes of PRG.
  Bytes header = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes truncated = header;
  truncated.resize(16 + 1000, 0xEA);
  Bytes bad_magic = header;
  bad_magic[0] = 'M';
  bad_magic.resize(16 + 32768 + 8192);
  Bytes junk = {'P', 'K', 3, 4};
  // The fixed seed makes the same junk on every run.
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) junk.push_back(static_cast<uint8_t>(rng()));

  std::string no_nes = (dir_ / "none.zip").string();
  {
    int e = 0;
    zip_t* za = zip_open(no_nes.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    static const char kText[] = "not a rom";
    // libzip reads the buffer only in zip_close, and the final 0 tells it not to free it, so the
    // buffer must outlive that call.
    zip_file_add(za, "readme.txt", zip_source_buffer(za, kText, sizeof kText - 1, 0), 0);
    zip_close(za);
  }
  std::string bad_crc = (dir_ / "crc.zip").string();
  {
    Bytes rom = header;
    rom.resize(16 + 32768 + 8192, 0x11);
    int e = 0;
    zip_t* za = zip_open(bad_crc.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    zip_source_t* src = zip_source_buffer(za, rom.data(), rom.size(), 0);
    zip_int64_t idx = zip_file_add(za, "g.nes", src, 0);
    // Stored uncompressed, the content can be damaged without breaking a compressed stream, so the
    // checksum is what fails.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    zip_close(za);
    // Damage the stored content, leaving the recorded CRC-32 as it was.
    std::fstream f(bad_crc, std::ios::in | std::ios::out | std::ios::binary);
    // A zip's local header takes 30 bytes and the name "g.nes" 5, so this lands 100 bytes into the
    // content, where the filler is 0x11 and 0x7F is a real change.
    f.seekp(30 + 5 + 100);
    f.put('\x7F');
  }

  // Opening a FIFO for reading normally blocks until a writer comes, so it must be refused without
  // waiting, or the test would hang.
  const std::string fifo = (dir_ / "fifo.nes").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string name, path, message_part;
  };
  // Both short files hold three bytes, yet "NEZ" is reported as bad magic and "NES" as truncated:
  // the bytes present are compared before the length is judged.
  const std::vector<Case> cases = {
      {"a FIFO nobody writes to", fifo, "not a regular file"},
      {"empty file", write("empty.nes", {}), "image truncated in header"},
      {"short file", write("short.nes", {'N', 'E', 'S'}), "image truncated in header"},
      {"short file, another start", write("other.nes", {'N', 'E', 'Z'}), "missing NES<EOF> magic"},
      {"bad magic", write("magic.nes", bad_magic), "missing NES<EOF> magic"},
      {"truncated PRG", write("cut.nes", truncated), "image truncated in PRG ROM"},
      {"missing file", (dir_ / "missing.nes").string(), "reading "},
      {"a folder", dir_.string(), "reading "},
      {"zip without .nes", no_nes, "no .nes entry in "},
      {"bad CRC", bad_crc, "CRC"},
      {"random bytes after PK", write("junk.nes", junk), "opening zip"},
  };
  for (const auto& c : cases) {
    for (bool bench : {false, true}) {
      Cli cli;
      cli.rom = c.path;
      std::ostringstream out, err;
      int code = 0;
      if (bench) {
        cli.bench = 5;
        code = run_bench(cli, out, err);
      } else {
        cli.headless = true;
        code = run_headless(cli, out, err);
      }
      EXPECT_EQ(code, 2) << c.name;
      EXPECT_TRUE(out.str().empty()) << c.name;
      EXPECT_EQ(err.str().rfind("error: ", 0), 0u) << c.name << ": " << err.str();
      EXPECT_NE(err.str().find(c.message_part), std::string::npos) << c.name << ": " << err.str();
      EXPECT_EQ(err.str().back(), '\n');
    }
  }
}

TEST(Windowless, RunsNeedARom) {
  std::ostringstream out, err;
  Cli cli;
  cli.headless = true;
  EXPECT_EQ(run_headless(cli, out, err), 2);
  EXPECT_EQ(err.str(), "error: --headless needs a ROM\n");
  std::ostringstream out2, err2;
  cli.bench = 10;
  EXPECT_EQ(run_bench(cli, out2, err2), 2);
  EXPECT_EQ(err2.str(), "error: --bench needs a ROM\n");
}

TEST(Windowless, BenchLine) {
  REQUIRE_ASM_ROMS();
  for (uint32_t n : {0u, 5u}) {
    Cli cli;
    cli.rom = asm_rom("plain");
    cli.bench = n;
    std::ostringstream out, err;
    EXPECT_EQ(run_bench(cli, out, err), 0);
    const std::string line = out.str();
    EXPECT_EQ(line.rfind(std::to_string(n) + " frames in ", 0), 0u) << line;
    EXPECT_NE(line.find(" fps (hash "), std::string::npos) << line;
    // Same hash as a headless run of the same number of frames.
    Outcome h = headless(asm_rom("plain"), n);
    // Skips the 8 characters of "fb_hash=" and takes the 16 hex digits of the 64-bit hash.
    const std::string hash = h.out.substr(h.out.find("fb_hash=") + 8, 16);
    EXPECT_NE(line.find("(hash " + hash + ")"), std::string::npos) << line << " vs " << h.out;
  }
}

TEST(ResultText, CleanedAsUtf8AndTrimmed) {
  struct Case {
    Bytes in;
    std::string out;
  };
  // A cut-off sequence gets one replacement because E2 82 could still have begun a character, such
  // as E2 82 AC. C0 can begin none and ED may not be followed by A0, so there each byte is
  // replaced on its own: two and three marks.
  const std::vector<Case> cases = {
      {{' ', ' ', 'o', 'k', '\n'}, "ok"},
      {{'\t', 'a', ' ', 'b', '\r', '\n'}, "a b"},
      {{0xC2, 0xA0, 'x', 0xE3, 0x80, 0x80}, "x"},  // no-break space, ideographic space
      {{'a', 0xFF, 'b'}, "a\uFFFDb"},
      {{'a', 0xE2, 0x82}, "a\uFFFD"},              // cut-off sequence: one replacement
      {{0xC0, 0xAF}, "\uFFFD\uFFFD"},              // overlong form
      {{0xED, 0xA0, 0x80}, "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {{0xE2, 0x82, 0xAC}, "\u20AC"},
      {{0xF0, 0x9F, 0x98, 0x80}, "\U0001F600"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_result_text(c.in), c.out);
}

TEST(FrameHash, EntriesAreHashedLowByteFirst) {
  // 61440 is 256 x 240, one entry for each pixel of a picture.
  std::vector<uint16_t> a(61440, 0), b(61440, 0);
  a[0] = 0x0102;
  b[0] = 0x0201;
  EXPECT_NE(frame_hash(a), frame_hash(b));
  // XXH3-64 of no bytes at all, seed 0: the published value.
  EXPECT_EQ(frame_hash({}), 0x2D06800538D394C2ull);
}

// The program itself, for what only main decides.
// `env` empty: the test's own environment.
Outcome run_program(std::vector<std::string> args, std::vector<std::string> env = {}) {
  // mkstemp writes the final name over the X's, so these must be writable arrays.
  char out_name[] = "/tmp/larkspire-out-XXXXXX";
  char err_name[] = "/tmp/larkspire-err-XXXXXX";
  int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  // The program's own path comes first as argv[0]. It must go in before the pointers are taken,
  // since inserting moves the strings.
  args.insert(args.begin(), LARKSPIRE_BIN);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  // An empty list must stay empty, as that selects the inherited environment below. Otherwise the
  // additions have to come before envp is built, because growing the vector may move its strings.
  if (!env.empty()) xtest::add_leak_check_env(env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid, LARKSPIRE_BIN, &fa, nullptr, argv.data(), env.empty() ? environ : envp.data()) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  close(out_fd);
  close(err_fd);
  auto slurp = [](const char* p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_name), slurp(err_name)};
  unlink(out_name);
  unlink(err_name);
  return r;
}

TEST(Program, ErrorsEndWithCodeTwo) {
  // Without a ROM the program opens the library in a window; where no
  // window can open that is a fatal error.
  char home[] = "/tmp/larkspire-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  const std::string h = home;
  // A given list replaces the whole environment. The new home keeps the user's settings and
  // library out of the test, and forcing x11 with a display that no server offers makes opening
  // the window fail.
  Outcome r = run_program({}, {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_HOME=" + h + "/data",
                               "SDL_VIDEODRIVER=x11", "DISPLAY=:99999", "SDL_AUDIODRIVER=dummy"});
  std::filesystem::remove_all(h);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "library: 0 folder(s)\n");
  EXPECT_EQ(r.err.rfind("error: creating window: ", 0), 0u) << r.err;

  Outcome usage = run_program({"--scale", "0"});
  EXPECT_EQ(usage.code, 2);
  Outcome help = run_program({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_FALSE(help.out.empty());
  Outcome missing = run_program({"--headless", "/nonexistent/x.nes"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.rfind("error: reading /nonexistent/x.nes: ", 0), 0u) << missing.err;
}

}  // namespace
}  // namespace larkspire::headless_test
