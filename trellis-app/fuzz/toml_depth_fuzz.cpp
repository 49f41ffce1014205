// The shape measured from TOML text before it is parsed, against the tree
// the library builds from it. The library recurses once per level of that
// tree, so a measure that misses levels (a string or comment skipped where
// the library reads on) would let a deep document reach it again: the tree
// is never deeper than measured. A counted value may stand for two nodes
// (the header [[a]] makes an array and the table in it), so the tree holds
// at most twice the values counted. And the count a text of a size may
// hold is never below what valid text of that size packs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "prefs/toml_read.h"

using fuzz::check;

namespace {

struct Tree {
  std::size_t depth = 0;  // of the deepest table or array; the root is 0
  std::size_t nodes = 0;  // every value, table and array but the root
};

// Walked without recursion, as deep as the library let it be.
Tree measure_tree(const toml::table& root) {
  Tree tree;
  std::vector<std::pair<const toml::node*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    const auto [node, level] = todo.back();
    todo.pop_back();
    if (node->is_table() || node->is_array()) tree.depth = std::max(tree.depth, level);
    if (const toml::table* t = node->as_table())
      for (const auto& [key, child] : *t) todo.emplace_back(&child, level + 1);
    if (const toml::array* a = node->as_array())
      for (const toml::node& child : *a) todo.emplace_back(&child, level + 1);
    if (level > 0) ++tree.nodes;
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const trellis::TomlShape shape = trellis::measure_toml(text);
  // A cap of the text's own size: its values are refused only when it is
  // no TOML at all (valid text packs no more than the cap allows).
  const auto parsed = trellis::parse_toml(text, size);
  if (!parsed) {
    if (parsed.error().full().starts_with("more than ")) {
      bool library_reads = true;
      try {
        (void)toml::parse(text);
      } catch (const toml::parse_error&) {
        library_reads = false;
      }
      check(!library_reads, "valid text refused for its count of values");
    }
    return 0;
  }
  const Tree tree = measure_tree(*parsed);
  check(tree.depth <= shape.depth, "the tree is deeper than measured");
  check(tree.nodes <= 2 * shape.values, "the tree holds more values than measured");
  return 0;
}
