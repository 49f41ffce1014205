// The cheat list the bus applies to CPU reads, indexed by address: a read
// looks at the patches of its own address only, however long the list (a
// cheats file of some megabytes holds tens of thousands of codes).
#pragma once

#include <cstdint>
#include <vector>

#include "cheats/cheat.h"

namespace nes {

class CheatPatches {
 public:
  CheatPatches() = default;
  // The list in priority order, as the game session hands it over.
  CheatPatches(std::vector<Cheat> list) { assign(std::move(list)); }  // NOLINT(google-explicit-constructor)
  CheatPatches& operator=(std::vector<Cheat> list) {
    assign(std::move(list));
    return *this;
  }

  const std::vector<Cheat>& list() const { return list_; }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  auto begin() const { return list_.begin(); }
  auto end() const { return list_.end(); }

  // Whether any patch can apply to a read of work RAM ($0000-$1FFF, by its
  // 2 KB mirror) or of the cartridge ($6000-$FFFF, by exact address).
  bool patches_ram() const { return patches_ram_; }
  bool patches_cart() const { return patches_cart_; }
  // The byte a read sees: `v` as read, or the value of the first patch of
  // the address in list order whose compare byte (if any) equals `v`.
  uint8_t ram(uint16_t addr, uint8_t v) const { return patch(addr & 0x7FF, v); }
  uint8_t cart(uint16_t addr, uint8_t v) const { return patch(addr, v); }

 private:
  struct Patch {
    uint8_t value;
    uint8_t compare;
    bool compared;
  };
  void assign(std::vector<Cheat> list);
  // Keys: work RAM patches by their 2 KB offset (below $800), cartridge
  // patches by their address ($6000 and up), so one bit set covers both.
  bool marked(uint16_t key) const { return !bits_.empty() && ((bits_[key >> 6] >> (key & 63)) & 1); }
  uint8_t patch(uint16_t key, uint8_t v) const {
    if (!marked(key)) return v;
    return first_match(key, v);
  }
  [[gnu::noinline]] uint8_t first_match(uint16_t key, uint8_t v) const;

  std::vector<Cheat> list_;
  bool patches_ram_ = false;
  bool patches_cart_ = false;
  // Empty while the list is: a bit per key, then for each 64-key word the
  // number of marked keys before it, so a marked key's rank (its place
  // among the marked keys) takes one popcount.
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> rank_;
  // The patches of the key of rank r: patches_[starts_[r]] up to
  // patches_[starts_[r + 1]], in list order.
  std::vector<uint32_t> starts_;
  std::vector<Patch> patches_;
};

}  // namespace nes
