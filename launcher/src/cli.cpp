/*
 * Turns the command line into a Cli in two stages. The options are first bound to text and flags
 * in Raw, and validators check the numbers while the parser runs; only after a successful parse
 * does parse_cli convert that text into typed fields. Validation and conversion share
 * parse_decimal, which is why the conversions can dereference its result without a test. Help,
 * version and usage errors end in parse_cli as an exit code, so the caller gets either a Cli or a
 * code.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <ostream>

namespace larkspire {

namespace {

// Plain decimal digits only: the parser's own conversion would also take
// signs, hexadecimal and octal forms.
std::optional<uint64_t> parse_decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Leading zeros pass and carry no meaning: 010 is ten, not eight.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  // After the digit test only overflow can fail: 18446744073709551615 is accepted,
  // 18446744073709551616 gives nullopt instead of wrapping round.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both ends are included. The bounds are captured by value because the validator runs later,
// during the parse; an empty string from it means the text is accepted.
CLI::Validator decimal_range(uint64_t lo, uint64_t hi) {
  const std::string desc = "UINT in [" + std::to_string(lo) + " - " + std::to_string(hi) + "]";
  return CLI::Validator(
      [lo, hi](std::string& text) -> std::string {
        auto v = parse_decimal(text);
        if (!v) return "Value " + text + " is not a whole decimal number";
        if (*v < lo || *v > hi)
          return "Value " + text + " not in range [" + std::to_string(lo) + " - " + std::to_string(hi) + "]";
        return {};
      },
      desc);
}

// Text fields of the parse, converted into a Cli once parsing succeeded.
struct Raw {
  // frames starts with valid digits because it is converted whether or not the option was given;
  // the other texts are used only after a count test.
  std::string rom, scale, slot, bench, exit_after, frames = "600", dump_screen, record_input;
  std::vector<std::string> library;
  bool no_resume = false, fullscreen = false, exit_on_quit = false, no_audio = false, mute = false, fullspeed = false,
       headless = false;
};

// Handles for the options whose presence parse_cli has to ask about. The App owns them, so they
// last only as long as it does.
struct Options {
  CLI::Option *rom, *scale, *slot, *bench, *exit_after, *dump_screen, *record_input;
};

// The options keep references into raw and write there during the parse, so raw must stay in place
// until app.parse has returned.
Options define_cli_args(CLI::App& app, Raw& raw) {
  Options o{};
  o.rom = app.add_option("rom", raw.rom, "ROM file: a .nes, or a .zip containing one. Without it the library opens")
              ->type_name("ROM");
  o.scale = app.add_option("--scale", raw.scale,
                           "Fixed picture scale (256x240 * N) and a window that fits it exactly; default: the 1280x800 "
                           "design size with the largest whole-number picture that fits")
                ->type_name("SCALE")
                ->check(decimal_range(1, 10));
  o.slot = app.add_option("--slot", raw.slot,
                          "Start the ROM from save-state slot N (1-8); an empty or unreadable slot boots normally")
               ->type_name("N")
               ->check(decimal_range(1, 8));
  auto* no_resume =
      app.add_flag("--no-resume", raw.no_resume,
                   "Start the ROM from power-on, without the resume point, whatever Settings \u203A Resume says. "
                   "The resume point is kept; quitting this run replaces it as usual");
  auto* fullscreen = app.add_flag("--fullscreen", raw.fullscreen,
                                  "Borderless window covering the display, for this run only (nothing is saved)");
  auto* exit_on_quit =
      app.add_flag("--exit-on-quit", raw.exit_on_quit,
                   "The pause menu's QUIT exits the program (code 0) instead of returning to the library");
  // Each --library takes exactly one folder, so in `--library roms game.nes` the second word is
  // still the ROM; TakeAll then keeps the folders of every repetition.
  app.add_option("--library", raw.library,
                 "Extra library folder (repeatable). The folder of a ROM given on the command line is always included")
      ->type_name("DIR")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* no_audio =
      app.add_flag("--no-audio", raw.no_audio, "Do not open an audio device; pacing uses the wall clock only");
  auto* mute = app.add_flag("--mute", raw.mute,
                            "Open the audio device but output silence (pacing still follows the audio clock)");
  o.bench = app.add_option("--bench", raw.bench, "Run N frames headless, print fps and the framebuffer hash, then exit")
                ->type_name("N")
                ->check(decimal_range(0, UINT32_MAX));
  auto* fullspeed = app.add_flag("--fullspeed", raw.fullspeed, "Disable frame pacing: run as fast as the host allows");
  // No 64-bit number lies above this range, so a larger count is refused by parse_decimal as not
  // being a whole decimal number.
  o.exit_after = app.add_option("--exit-after", raw.exit_after, "Quit after N emulated frames (automated smoke tests)")
                     ->type_name("N")
                     ->check(decimal_range(0, UINT64_MAX));
  auto* headless =
      app.add_flag("--headless", raw.headless,
                   "Run without a window: N frames (`--frames`), then print the frame hash and the test-ROM "
                   "result (the harness protocol of `playcheck`)");
  // default_str only changes the help text; the number used comes from Raw, so the two must agree.
  app.add_option("--frames", raw.frames, "Frames to run headless")
      ->type_name("FRAMES")
      ->default_str("600")
      ->check(decimal_range(0, UINT32_MAX));
  o.dump_screen =
      app.add_option("--dump-screen", raw.dump_screen, "Headless: write the final frame as PNG")->type_name("PNG");
  o.record_input =
      app.add_option("--record-input", raw.record_input,
                     "Write the buttons of the game session as an input script (`playcheck --input`) on quit")
          ->type_name("TOML");

  // A repeated flag is a usage error like a repeated value option.
  for (auto* flag : {no_resume, fullscreen, exit_on_quit, no_audio, mute, fullspeed, headless})
    flag->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  o.slot->needs(o.rom);
  no_resume->needs(o.rom);
  fullscreen->excludes(o.scale);

  app.description("Larkspire, an NES emulator");
  app.set_version_flag("-V,--version", "larkspire 1.0.0");
  return o;
}

}  // namespace

CliOutcome parse_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("Larkspire, an NES emulator", "larkspire");
  Raw raw;
  Options o = define_cli_args(app, raw);
  // The parser takes its arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // Help and version exceptions derive from ParseError, so their handlers come first; otherwise
    // asking for help would return 2.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    // Not taken from the exception: this text and the one given to set_version_flag have to change
    // together.
    out << "larkspire 1.0.0\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "error: " << e.what() << "\n" << CLI::Formatter().make_usage(&app, "larkspire");
    return 2;
  }

  // Every count is at most one here except --library, and every numeric
  // text has been checked by its validator.
  Cli cli;
  // Options left out stay empty in cli, so a count of zero, as in `--bench 0`, still differs from
  // no option at all.
  if (o.rom->count()) cli.rom = raw.rom;
  if (o.scale->count()) cli.scale = static_cast<uint32_t>(*parse_decimal(raw.scale));
  if (o.slot->count()) cli.slot = static_cast<uint8_t>(*parse_decimal(raw.slot));
  cli.no_resume = raw.no_resume;
  cli.fullscreen = raw.fullscreen;
  cli.exit_on_quit = raw.exit_on_quit;
  cli.library = raw.library;
  cli.no_audio = raw.no_audio;
  cli.mute = raw.mute;
  if (o.bench->count()) cli.bench = static_cast<uint32_t>(*parse_decimal(raw.bench));
  cli.fullspeed = raw.fullspeed;
  if (o.exit_after->count()) cli.exit_after = *parse_decimal(raw.exit_after);
  cli.headless = raw.headless;
  cli.frames = static_cast<uint32_t>(*parse_decimal(raw.frames));
  if (o.dump_screen->count()) cli.dump_screen = raw.dump_screen;
  if (o.record_input->count()) cli.record_input = raw.record_input;
  return cli;
}

}  // namespace larkspire
