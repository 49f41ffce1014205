// Where the items of a machine's save-state image lie, found by reading the
// image as the loader does (the records' own walk, for the image's version),
// each item noted by the field it fills: every item of the console's
// records and the float items (the board's record's included, as the board
// notes them, with their names and ranges). No offset is written down here.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "core/nes.h"
#include "state/codec.h"
#include "state/records.h"

namespace nes::testing {

// What a layout test says where the cause is a console record that changed
// without its version stepped.
inline constexpr const char* kConsoleRecordChanged =
    "the console record changed: step its version and load older images (ARCHITECTURE.md, \"Adding a console "
    "field\")";

class ImageMap {
 public:
  static constexpr size_t kHeader = 8;

  // `nes` is the machine that wrote `image` (its region and board).
  ImageMap(const Nes& nes, std::span<const uint8_t> image) : apu(nes.region) {
    if (image.size() < kHeader || std::memcmp(image.data(), "NESS", 4) != 0) {
      ADD_FAILURE() << "not a save-state image";
      return;
    }
    for (size_t i = 0; i < 4; ++i) version |= uint32_t{image[4 + i]} << (8 * i);
    Noting r(image.subspan(kHeader), version, at_, floats, added_in);
    uint32_t crc = 0;
    r.u32(crc);
    records::cpu(r, cpu);
    records::bus(r, bus);
    records::ppu(r, ppu);
    records::apu(r, apu);
    records::controllers(r, controllers);
    records::board(r, board);
    const size_t count_at = r.position();
    const std::span<const uint8_t> record = r.take_vector();
    EXPECT_TRUE(r.ok()) << r.error();
    for (auto& [field, offset] : at_) offset += kHeader;
    for (size_t& offset : floats) offset += kHeader;
    board_record = kHeader + count_at + 8;
    EXPECT_EQ(record.size(), nes.bus.board->save_state().size());
    for (FloatNote note : nes.bus.board->state_floats()) {
      floats.push_back(board_record + note.at);
      note.at += board_record;
      board_floats.push_back(note);
    }
  }

  // Where the item that fills `field` (one of the records below) begins;
  // for an optional, its tag; for a byte vector, its count.
  size_t at(const void* field) const {
    const auto it = at_.find(field);
    EXPECT_NE(it, at_.end()) << "no item fills that field";
    return it == at_.end() ? 0 : it->second;
  }

  uint32_t version = 0;  // the image's
  Cpu cpu;
  BusRegs bus;
  Ppu ppu;
  Apu apu;
  Controllers controllers;
  BoardItems board;
  std::vector<size_t> floats;           // every float item
  std::vector<FloatNote> board_floats;  // the board record's, each where it lies in the image
  size_t board_record = 0;              // where the board's own record begins
  std::vector<uint32_t> added_in;       // the version of each group of later items

 private:
  // The loader's reader, noting each item's place by the field it fills.
  class Noting : public StateReader {
   public:
    Noting(std::span<const uint8_t> in, uint32_t version, std::map<const void*, size_t>& at,
           std::vector<size_t>& floats, std::vector<uint32_t>& added_in)
        : StateReader(in, version), at_(at), floats_(floats), added_in_(added_in) {}
    void u8(uint8_t& v) { note(&v, &StateReader::u8, v); }
    void u16(uint16_t& v) { note(&v, &StateReader::u16, v); }
    void i16(int16_t& v) { note(&v, &StateReader::i16, v); }
    void u32(uint32_t& v) { note(&v, &StateReader::u32, v); }
    void u64(uint64_t& v) { note(&v, &StateReader::u64, v); }
    void flag(bool& v) { note(&v, &StateReader::flag, v); }
    void f32(float& v) {
      at_[&v] = position();
      floats_.push_back(position());
      StateReader::f32(v);
    }
    void f32(float& v, float lo, float hi, const char* name) {
      at_[&v] = position();
      floats_.push_back(position());
      StateReader::f32(v, lo, hi, name);
    }
    template <class E>
    void enumeration(E& v, uint32_t count) {
      at_[&v] = position();
      StateReader::enumeration(v, count);
    }
    template <class T, class Fn>
    void optional(std::optional<T>& v, Fn&& items) {
      at_[&v] = position();
      StateReader::optional(v, items);
    }
    void bytes(std::vector<uint8_t>& v) {
      at_[&v] = position();
      StateReader::bytes(v);
    }
    template <size_t N>
    void fixed_bytes(std::array<uint8_t, N>& v) {
      at_[&v] = position();
      StateReader::fixed_bytes(v);
    }
    template <size_t N>
    void leading_bytes(std::array<uint8_t, N>& v) {
      at_[&v] = position();
      StateReader::leading_bytes(v);
    }
    template <size_t N>
    void raw(std::array<uint8_t, N>& v) {
      at_[&v] = position();
      StateReader::raw(v);
    }
    template <class Fn>
    bool later_items(Fn&& items) {
      return StateReader::later_items(items);
    }
    template <class Fn>
    bool later_items(uint32_t since, Fn&& items) {
      added_in_.push_back(since);
      return StateReader::later_items(since, items);
    }

   private:
    template <class T>
    void note(const void* field, void (StateReader::*read)(T&), T& v) {
      at_[field] = position();
      (this->*read)(v);
    }

    std::map<const void*, size_t>& at_;
    std::vector<size_t>& floats_;
    std::vector<uint32_t>& added_in_;
  };

  std::map<const void*, size_t> at_;
};

inline void put_u64(std::vector<uint8_t>& image, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) image.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t get_u64(const std::vector<uint8_t>& image, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v |= uint64_t{image.at(at + i)} << (8 * i);
  return v;
}

// Moves a machine's clocks `cycles` CPU cycles on (the bus's, the picture
// processor's and the sound's, and a board's own count), as if it had run
// that long before: what it does from there is the same, every stamp
// saved narrower than its field is not. Through its own image.
inline ::testing::AssertionResult move_clocks(Nes& nes, uint64_t cycles) {
  std::vector<uint8_t> image = nes.save_state();
  const ImageMap map(nes, image);
  const uint64_t ticks = cycles * nes.bus.cpu_divider;
  const auto add = [&](const void* field, uint64_t by) {
    const size_t at = map.at(field);
    put_u64(image, at, get_u64(image, at) + by);
  };
  add(&map.bus.cpu_cycles, cycles);
  add(&map.bus.master_clock, ticks);
  add(&map.bus.ppu_clock, ticks);
  for (const uint64_t& c : map.bus.port_read_cycle) add(&c, cycles);
  add(&map.apu.cycles, cycles);
  add(&map.apu.dmc.cycle, cycles);
  if (map.apu.dmc.stop_cycle) put_u64(image, map.at(&map.apu.dmc.stop_cycle) + 1, *map.apu.dmc.stop_cycle + cycles);
  if (auto loaded = nes.load_state(image); !loaded) {
    return ::testing::AssertionFailure() << "the machine refused its clocks moved on: " << loaded.error().message();
  }
  if (uint64_t* count = nes.bus.board->cycle_count()) *count += cycles;
  return ::testing::AssertionSuccess();
}

}  // namespace nes::testing
