#include "bus/cheat_patches.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <optional>
#include <utility>

namespace nes {

namespace {

constexpr unsigned kKeys = 0x10000;

// A RAM patch matches reads of every mirror of its byte, a cartridge patch
// reads of its own address; patches between them never match a read.
std::optional<uint16_t> key_of(uint16_t address) {
  if (address < 0x2000) return static_cast<uint16_t>(address & 0x7FF);
  if (address >= 0x6000) return address;
  return std::nullopt;
}

}  // namespace

void CheatPatches::assign(std::vector<Cheat> list) {
  list_ = std::move(list);
  patches_ram_ = false;
  patches_cart_ = false;
  bits_.clear();
  rank_.clear();
  starts_.clear();
  patches_.clear();
  // Each patch with its key and place in the list, sorted by key with the
  // list order kept within a key.
  struct Keyed {
    uint16_t key;
    uint32_t place;
  };
  std::vector<Keyed> keyed;
  for (size_t i = 0; i < list_.size(); ++i) {
    if (const auto key = key_of(list_[i].address)) keyed.push_back({*key, static_cast<uint32_t>(i)});
  }
  if (keyed.empty()) return;
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });

  bits_.assign(kKeys / 64, 0);
  // Of a key's patches only those that can still win are kept: the first
  // without a compare byte ends them, and a compare byte already seen
  // never wins again. A read then looks at 257 patches at most.
  std::bitset<256> compared;
  bool ended = false;
  for (size_t i = 0; i < keyed.size(); ++i) {
    const uint16_t key = keyed[i].key;
    if (i == 0 || keyed[i - 1].key != key) {
      bits_[key >> 6] |= uint64_t{1} << (key & 63);
      starts_.push_back(static_cast<uint32_t>(patches_.size()));
      (key < 0x800 ? patches_ram_ : patches_cart_) = true;
      compared.reset();
      ended = false;
    }
    const Cheat& c = list_[keyed[i].place];
    if (ended || (c.compare && compared[*c.compare])) continue;
    if (c.compare) {
      compared[*c.compare] = true;
    } else {
      ended = true;
    }
    patches_.push_back({c.value, c.compare.value_or(0), c.compare.has_value()});
  }
  starts_.push_back(static_cast<uint32_t>(patches_.size()));
  rank_.resize(bits_.size());
  uint32_t before = 0;
  for (size_t w = 0; w < bits_.size(); ++w) {
    rank_[w] = before;
    before += static_cast<uint32_t>(std::popcount(bits_[w]));
  }
}

uint8_t CheatPatches::first_match(uint16_t key, uint8_t v) const {
  const uint64_t below = bits_[key >> 6] & ((uint64_t{1} << (key & 63)) - 1);
  const uint32_t r = rank_[key >> 6] + static_cast<uint32_t>(std::popcount(below));
  for (uint32_t i = starts_[r]; i < starts_[r + 1]; ++i) {
    const Patch& p = patches_[i];
    if (!p.compared || p.compare == v) return p.value;
  }
  return v;
}

}  // namespace nes
