// Writes the seeds of a TOML fuzzer: the shapes that have broken TOML
// readers. Deep dotted keys and table headers (the parser recurses once per
// part), deep nesting of arrays and inline tables, huge counts of keys,
// values and records of the file's own kind, huge numbers and strings, and
// the few small texts the parser got wrong.
//   toml-shape-seeds OUTPUT_DIR settings|index|cheats|recent
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// The counted shapes' size: a hundred records and more, far beyond what
// these files hold, and still quick to read. Every mutation of a seed costs
// what the seed costs: with 16 KB shapes the settings fuzzer ran 15% of the
// inputs it runs without them, with 4 KB shapes 28%.
constexpr std::size_t kCountedBytes = 4000;

std::string repeat(std::string_view part, std::size_t n, std::string_view sep = "") {
  std::string out;
  out.reserve(n * (part.size() + sep.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += part;
  }
  return out;
}

// `record` with "{}" standing for the record's number, as often as fits.
std::string records(std::string_view record) {
  std::string out;
  for (std::size_t i = 0;; ++i) {
    std::string one(record);
    for (std::size_t at; (at = one.find("{}")) != std::string::npos;) one.replace(at, 2, std::to_string(i));
    if (out.size() + one.size() > kCountedBytes) return out;
    out += one;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: toml-shape-seeds OUTPUT_DIR settings|index|cheats|recent\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string_view form = argv[2];
  if (form != "settings" && form != "index" && form != "cheats" && form != "recent") {
    std::fprintf(stderr, "toml-shape-seeds: unknown form %s\n", argv[2]);
    return 2;
  }
  std::filesystem::create_directories(dir);
  int written = 0;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / ("shape-" + name + ".toml"), std::ios::binary) << text;
    ++written;
  };

  // Deep keys and nesting: the readers must refuse or read them, never crash.
  for (const std::size_t parts : {100}) {
    const std::string key = repeat("a", parts, ".");
    const std::string n = std::to_string(parts);
    write("dotted-key-" + n, key + " = 1\n");
    write("table-header-" + n, "[" + key + "]\nx = 1\n");
    write("array-table-header-" + n, "[[" + key + "]]\nx = 1\n");
    write("inline-key-" + n, "x = { " + key + " = 1 }\n");
  }
  // The key of 60,000 parts (120 KB) that overflowed the parser's stack.
  write("dotted-key-60000", repeat("a", 60000, ".") + " = 1\n");
  // Arrays of tables in arrays of tables: two levels of the tree per part.
  std::string chain;
  for (std::string key = "a"; key.size() < 60; key += ".a") chain += "[[" + key + "]]\n";
  write("array-table-chain", chain);
  for (const std::size_t depth : {100, 2000}) {
    const std::string n = std::to_string(depth);
    write("nested-arrays-" + n, "x = " + repeat("[", depth) + repeat("]", depth) + "\n");
    write("nested-inline-tables-" + n, "x = " + repeat("{a=", depth) + "1" + repeat("}", depth) + "\n");
  }
  write("many-keys", records("k{} = {}\n"));
  write("long-array", "x = [" + repeat("0", (kCountedBytes - 8) / 2, ",") + "]\n");
  write("long-string", "x = \"" + std::string(kCountedBytes - 8, 'a') + "\"\n");
  write("huge-numbers",
        "a = 9223372036854775807\nb = -9223372036854775808\nc = 99999999999999999999\n"
        "d = 1e400\ne = -0.0\nf = nan\ng = 0x7FFFFFFFFFFFFFFF\nh = 1979-05-27T07:32:00Z\n");
  // Table headers the parser asserted on, and characters after a key or a
  // line-ending backslash that its white-space table has no answer for.
  write("header-equals", "[=broke/\n");
  write("odd-space-after-key", "vol\uFEFD en = 1\na \u00E9= 1\nb\u3000= 1\n");
  write("odd-space-in-string", "a = \"\"\"x\\\n \u00E9\"\"\"\n");

  if (form == "settings") {
    write("many-folders", "library_folders = [" + records("\"/games/{}\", ") + "]\n");
    write("many-hotkeys", "[hotkeys]\n" + records("unknown_{} = \"F1\"\n"));
    write("many-tables", records("[t{}]\n"));
  } else if (form == "index") {
    write("many-entries", records("[[entry]]\npath = \"/g/{}.nes\"\nsize = {}\nmtime = 1\ntitle = \"T\"\n"));
    write("many-roms", records("[[rom]]\npath = \"/g/{}.nes\"\nsystem = \"\"\n"));
  } else if (form == "cheats") {
    write("many-codes", records("[[code]]\ncode = \"GOSSIP\"\nname = \"n{}\"\non = true\n"));
    write("long-code", "[[code]]\ncode = \"" + repeat("SXIOPO", (kCountedBytes - 32) / 7, "+") + "\"\n");
  } else {
    write("many-played", records("[[played]]\npath = \".\"\nat = {}\n"));
  }
  std::printf("toml-shape-seeds: %d seeds\n", written);
  return 0;
}
