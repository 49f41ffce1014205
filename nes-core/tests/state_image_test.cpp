// Save-state image: its byte layout, the versions it is read in, and every
// way a load refuses an image while leaving the machine untouched. Items are
// found by the field they fill (state_image_map.h); only the places of the
// version-2 image, which images saved then hold, are written down.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/nes.h"
#include "nes_test_support.h"
#include "state/codec.h"
#include "state/state_error.h"
#include "state_image_map.h"

namespace nes::state_image_test {
namespace {

using nes::testing::ImageMap;
using nes::testing::RamBoard;

// The checksum handed to the machines built here. The image holds it right after the eight-byte
// header, so HeaderAndRecordItems expects it at byte 8, and the OtherGame case flips its lowest
// bit to make the image belong to another cartridge.
constexpr uint32_t kCrc = 0x1234ABCD;

// Each call makes a new board, so two machines share nothing; as they are given the same checksum
// by default, the image of one loads into the other.
Nes fresh_machine(uint32_t crc = kCrc) { return Nes(Region::Ntsc, std::make_unique<RamBoard>(), crc); }

// Reads `width` bytes, lowest byte first: the bytes 34 12 read with width 2 give 0x1234. Width
// must not pass 8, or the shift would exceed the 64-bit result. A read past the end throws from
// at(), which ends the test as a failure instead of reading stray memory.
uint64_t get_le(const std::vector<uint8_t>& img, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{img.at(at + i)} << (8 * i);
  return v;
}
// The counterpart of get_le: writes the low `width` bytes of `v` and drops what lies above them,
// so a value must fit the item it is written to. 0x8000 with width 2 becomes 00 80. The image
// keeps its length.
void put_le(std::vector<uint8_t>& img, size_t at, size_t width, uint64_t v) {
  for (size_t i = 0; i < width; ++i) img.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// Where an item lies in an image, found by the field it fills: the path of
// members from the map to the field (m.*first.*second...).
using Where = std::function<size_t(const ImageMap&)>;
// Keeps the member pointers by value, so a place can be described in a static table before any
// image exists and looked up later in whichever map is passed.
template <class... Path>
Where item(Path... path) {
  // The fold applies the pointers from left to right, as (m.*first).*second, and asks the map for
  // the address reached. A struct or an array shares its address with its first element, so naming
  // a whole filter, pulse or port_read_cycle finds its first item. A field that no item fills
  // fails the test inside at().
  return [=](const ImageMap& m) { return m.at(&(m.*....*path)); };
}
// For the header and the checksum, which no field of the map holds: the offset is returned as
// given and the map is ignored.
Where byte_at(size_t offset) {
  return [=](const ImageMap&) { return offset; };
}

// Whether `width` bytes at `at` lie inside the image; an edit past its end
// fails the test rather than the process.
bool inside(const std::vector<uint8_t>& img, size_t at, size_t width) {
  // The order of the two tests matters: once `at` is known to be within the size, the subtraction
  // can't wrap. Testing at + width instead would wrap for a huge count read from an image: 10 plus
  // 2^64 - 1 comes to 9 and would pass.
  if (at <= img.size() && width <= img.size() - at) return true;
  ADD_FAILURE() << width << " bytes at " << at << " lie past the image's end (" << img.size() << " bytes)";
  return false;
}

// The version-2 image: where its items lie in a machine's image with no
// optional value present, as images of that version were written. Images
// saved then carry these places, so they never move.
struct Placed {
  // Shown when the item has moved, as the map itself knows addresses and no names.
  const char* item;
  Where where;
  // Counted from the start of the image, header and checksum included, which is why the CPU's
  // first item is at 12 (8 + 4).
  size_t offset;
};
// Kept in rising order of offset, so that the first mismatch found is the one nearest the change.
// A byte vector is placed at its 8-byte count and a fixed array at its first byte: ppu.oam at 2144
// takes 8 + 256 bytes up to 2408, where the 32 bytes of secondary_oam run straight on to 2440. An
// absent optional is one tag byte, as from 2117 to 2118; a present one would push all that follows
// further on.
const Placed kVersionTwo[] = {
    {"cpu.a", item(&ImageMap::cpu, &Cpu::a), 12},
    {"cpu.s", item(&ImageMap::cpu, &Cpu::s), 15},
    {"cpu.pc", item(&ImageMap::cpu, &Cpu::pc), 17},
    {"cpu.jammed", item(&ImageMap::cpu, &Cpu::jammed), 19},
    {"cpu.reset_pending", item(&ImageMap::cpu, &Cpu::reset_pending), 34},
    {"bus.ram", item(&ImageMap::bus, &BusRegs::ram), 35},
    {"bus.cpu_cycles", item(&ImageMap::bus, &BusRegs::cpu_cycles), 2093},
    {"bus.master_clock", item(&ImageMap::bus, &BusRegs::master_clock), 2101},
    {"bus.ppu_clock", item(&ImageMap::bus, &BusRegs::ppu_clock), 2109},
    {"bus.oam_dma_page", item(&ImageMap::bus, &BusRegs::oam_dma_page), 2117},
    {"bus.port_read_cycle", item(&ImageMap::bus, &BusRegs::port_read_cycle), 2118},
    {"bus.strobe_applied", item(&ImageMap::bus, &BusRegs::strobe_applied), 2135},
    {"ppu.ctrl", item(&ImageMap::ppu, &Ppu::ctrl), 2136},
    {"ppu.oam", item(&ImageMap::ppu, &Ppu::oam), 2144},
    {"ppu.secondary_oam", item(&ImageMap::ppu, &Ppu::secondary_oam), 2408},
    {"ppu.nametable_ram", item(&ImageMap::ppu, &Ppu::nametable_ram), 2440},
    {"ppu.v", item(&ImageMap::ppu, &Ppu::v), 4528},
    {"ppu.fine_x", item(&ImageMap::ppu, &Ppu::fine_x), 4532},
    {"ppu.pending_read", item(&ImageMap::ppu, &Ppu::pending_read), 4535},
    {"ppu.scanline", item(&ImageMap::ppu, &Ppu::scanline), 4569},
    {"ppu.dot", item(&ImageMap::ppu, &Ppu::dot), 4573},
    {"ppu.prerender_line", item(&ImageMap::ppu, &Ppu::prerender_line), 4586},
    {"ppu.vblank_line", item(&ImageMap::ppu, &Ppu::vblank_line), 4590},
    {"ppu.region", item(&ImageMap::ppu, &Ppu::region), 4594},
    {"ppu.sprites_found", item(&ImageMap::ppu, &Ppu::sprites_found), 4613},
    {"ppu.eval_m", item(&ImageMap::ppu, &Ppu::eval_m), 4614},
    {"ppu.eval_state", item(&ImageMap::ppu, &Ppu::eval_state), 4615},
    {"ppu.sprite_count", item(&ImageMap::ppu, &Ppu::sprite_count), 4618},
    {"ppu.sprite_x", item(&ImageMap::ppu, &Ppu::sprite_x), 4643},
    {"ppu.nmi_output", item(&ImageMap::ppu, &Ppu::nmi_output), 4660},
    {"apu.pulse1", item(&ImageMap::apu, &Apu::pulse1), 4661},
    {"apu.pulse2.second_channel", item(&ImageMap::apu, &Apu::pulse2, &Pulse::second_channel), 4708},
    {"apu.noise.period", item(&ImageMap::apu, &Apu::noise, &Noise::period), 4735},
    {"apu.noise.shift", item(&ImageMap::apu, &Apu::noise, &Noise::shift), 4739},
    {"apu.dmc.rate", item(&ImageMap::apu, &Apu::dmc, &Dmc::rate), 4745},
    {"apu.dmc.sample_address", item(&ImageMap::apu, &Apu::dmc, &Dmc::sample_address), 4750},
    {"apu.dmc.bits_remaining", item(&ImageMap::apu, &Apu::dmc, &Dmc::bits_remaining), 4760},
    {"apu.cycles", item(&ImageMap::apu, &Apu::cycles), 4777},
    {"apu.cpu_rate", item(&ImageMap::apu, &Apu::cpu_rate), 4797},
    {"apu.resample_phase", item(&ImageMap::apu, &Apu::resample_phase), 4805},
    {"apu.sample_sum", item(&ImageMap::apu, &Apu::sample_sum), 4813},
    {"apu.highpass_90", item(&ImageMap::apu, &Apu::highpass_90), 4821},
    {"apu.highpass_440", item(&ImageMap::apu, &Apu::highpass_440), 4834},
    {"apu.lowpass_14k", item(&ImageMap::apu, &Apu::lowpass_14k), 4847},
    {"apu.board_audio", item(&ImageMap::apu, &Apu::board_audio), 4860},
    {"controllers.pads", item(&ImageMap::controllers, &Controllers::pads), 4864},
    {"controllers.light_gun", item(&ImageMap::controllers, &Controllers::light_gun), 4869},
    {"board.chr_ram", item(&ImageMap::board, &BoardItems::chr_ram), 4881},
};
// The version-2 image's length beyond its memories and board bytes.
constexpr size_t kVersionTwoFixedLength = 4919;

// Writes with today's code but as version 2, then finds each listed item by walking the image and
// compares its place with the one written down. A new item that isn't tied to a later version
// shows up here as a shift.
TEST(StateImage, VersionTwoLayoutStaysAsImagesWereWritten) {
  const Nes nes = fresh_machine();
  const std::vector<uint8_t> img = nes.save_state_as(2);
  const ImageMap map(nes, img);
  const BoardBase& base = nes.bus.board->board();
  EXPECT_EQ(map.version, 2u);
  // The first item that moved follows the change.
  const auto moved = std::find_if(std::begin(kVersionTwo), std::end(kVersionTwo),
                                  [&](const Placed& p) { return p.where(map) != p.offset; });
  // One changed item shifts all those behind it, so a single failure is reported, for the first,
  // in place of dozens that follow from it.
  if (moved != std::end(kVersionTwo)) {
    ADD_FAILURE() << moved->item << " lies at byte " << moved->where(map) << ", in version-2 images at "
                  << moved->offset
                  << " (an item before it was added, dropped or widened): " << testing::kConsoleRecordChanged;
  }
  // Catches a change behind the last listed item, which no offset in the table would show. The
  // fixed length is chr_ram's place, 4881, plus its count (8), the PRG RAM's count (8), battery
  // (1), mirroring (4), the nametable RAM's count (8), the dirty flag (1) and the board bytes'
  // count (8): 4919.
  EXPECT_EQ(img.size(), kVersionTwoFixedLength + base.chr_ram.size() + base.prg_ram.size() + base.vram.size() +
                            nes.bus.board->save_state().size())
      << testing::kConsoleRecordChanged;
}

// Compares the items of a new machine's image with known start values or with the live machine.
// Where the version-2 test fixes places, this one fixes what is stored there and how wide it is.
TEST(StateImage, HeaderAndRecordItems) {
  const Nes nes = fresh_machine();
  const std::vector<uint8_t> img = nes.save_state();
  const ImageMap map(nes, img);
  const auto at = [&](const Where& where) { return where(map); };
  const BoardBase& base = nes.bus.board->board();
  // The walk through the board's part at the end of this test steps over exactly this many bytes,
  // so a board of another size must stop the test here.
  ASSERT_EQ(base.chr_ram.size(), 8192u);
  // The board's own record has to be the last thing in the image, with nothing behind it.
  ASSERT_EQ(map.board_record + nes.bus.board->save_state().size(), img.size());

  const std::vector<uint8_t> header(img.begin(), img.begin() + 8);
  constexpr uint32_t kVersion = StateError::kCurrentVersion;
  // A shift binds tighter than the mask, so each element is one byte of the version, lowest first.
  // The masks also keep the constants within a byte, without which the braces would refuse them as
  // narrowing.
  EXPECT_EQ(header, (std::vector<uint8_t>{'N', 'E', 'S', 'S', kVersion & 0xFF, kVersion >> 8 & 0xFF,
                                          kVersion >> 16 & 0xFF, kVersion >> 24}));
  // Read at a plain offset because the map reads the checksum into a local variable and keeps no
  // field for it.
  EXPECT_EQ(get_le(img, 8, 4), kCrc);

  // CPU right after its reset sequence.
  EXPECT_EQ(img.at(at(item(&ImageMap::cpu, &Cpu::s))), 0xFD);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::cpu, &Cpu::pc)), 2), nes.cpu.pc);
  EXPECT_EQ(img.at(at(item(&ImageMap::cpu, &Cpu::jammed))), 0);
  EXPECT_EQ(img.at(at(item(&ImageMap::cpu, &Cpu::reset_pending))), 0);

  // Bus.
  const size_t ram = at(item(&ImageMap::bus, &BusRegs::ram));
  // A byte vector is stored as a 64-bit count and then its bytes, hence the + 8 wherever its
  // contents are read.
  EXPECT_EQ(get_le(img, ram, 8), 2048u);
  // The comparison below works on raw memory and checks no bounds, so the range has to be tested
  // first.
  ASSERT_TRUE(inside(img, ram + 8, 2048));
  EXPECT_EQ(0, std::memcmp(&img[ram + 8], nes.bus.ram.data(), 2048));
  // The reset sequence has already taken 7 CPU cycles; the audio processor's own count, checked
  // further down, must show the same 7.
  EXPECT_EQ(get_le(img, at(item(&ImageMap::bus, &BusRegs::cpu_cycles)), 8), 7u);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::bus, &BusRegs::master_clock)), 8), nes.bus.master_clock);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::bus, &BusRegs::ppu_clock)), 8), nes.bus.ppu_clock());
  EXPECT_EQ(img.at(at(item(&ImageMap::bus, &BusRegs::oam_dma_page))), 0);
  const size_t port_read = at(item(&ImageMap::bus, &BusRegs::port_read_cycle));
  // A machine that has not read its ports holds 2^64 - 2 here, not 0. The two stamps, one for each
  // port, lie side by side with no count before them.
  EXPECT_EQ(get_le(img, port_read, 8), ~uint64_t{0} - 1);
  EXPECT_EQ(get_le(img, port_read + 8, 8), ~uint64_t{0} - 1);

  // Picture processor.
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::oam)), 8), 256u);
  // Stored without a count, so the item's place is its first data byte and + 31 is the last of its
  // 32.
  const size_t secondary_oam = at(item(&ImageMap::ppu, &Ppu::secondary_oam));
  EXPECT_EQ(img.at(secondary_oam), 0xFF);
  EXPECT_EQ(img.at(secondary_oam + 31), 0xFF);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::nametable_ram)), 8), 2048u);
  EXPECT_EQ(img.at(at(item(&ImageMap::ppu, &Ppu::pending_read))), 0);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::scanline)), 4), nes.bus.ppu.scanline);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::dot)), 4), nes.bus.ppu.dot);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::prerender_line)), 4), 261u);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::vblank_line)), 4), 241u);
  // Enumerations are stored as a four-byte index; NTSC is 0.
  EXPECT_EQ(get_le(img, at(item(&ImageMap::ppu, &Ppu::region)), 4), 0u);
  EXPECT_EQ(img.at(at(item(&ImageMap::ppu, &Ppu::eval_state))), 3);
  const size_t sprite_x = at(item(&ImageMap::ppu, &Ppu::sprite_x));
  EXPECT_EQ(img.at(sprite_x), nes.bus.ppu.sprite_x[0]);
  EXPECT_EQ(img.at(sprite_x + 7), nes.bus.ppu.sprite_x[7]);

  // Audio processor (its timers and noise register are kept lazily).
  const Apu apu = nes.bus.apu.synced();
  EXPECT_EQ(img.at(at(item(&ImageMap::apu, &Apu::pulse1, &Pulse::second_channel))), 0);
  EXPECT_EQ(img.at(at(item(&ImageMap::apu, &Apu::pulse2, &Pulse::second_channel))), 1);
  // The noise period of 4 and the DMC rate of 428 are the first entries of the NTSC tables, and
  // 0xC000 is where DMC samples start when the address register is 0.
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::noise, &Noise::period)), 2), 4u);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::noise, &Noise::shift)), 2), apu.noise.shift);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::dmc, &Dmc::rate)), 2), 428u);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::dmc, &Dmc::sample_address)), 2), 0xC000u);
  EXPECT_EQ(img.at(at(item(&ImageMap::apu, &Apu::dmc, &Dmc::bits_remaining))), apu.dmc.bits_remaining);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::cycles)), 8), 7u);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::cpu_rate)), 8), 1'789'772u);
  const size_t highpass_90 = at(item(&ImageMap::apu, &Apu::highpass_90));
  // Compared as a bit pattern, so a coefficient that differs in its last bit fails too. The three
  // patterns are about 0.988, 0.946 and 0.647. The byte behind a coefficient is a flag, set for
  // this high-pass section and clear for the low-pass one.
  EXPECT_EQ(get_le(img, highpass_90, 4), 0x3F7D04E9u);
  EXPECT_EQ(img.at(highpass_90 + 4), 1);
  EXPECT_EQ(get_le(img, at(item(&ImageMap::apu, &Apu::highpass_440)), 4), 0x3F720EF5u);
  const size_t lowpass_14k = at(item(&ImageMap::apu, &Apu::lowpass_14k));
  EXPECT_EQ(get_le(img, lowpass_14k, 4), 0x3F259F9Fu);
  EXPECT_EQ(img.at(lowpass_14k + 4), 0);

  // Controllers: no light gun.
  EXPECT_EQ(img.at(at(item(&ImageMap::controllers, &Controllers::light_gun))), 0);

  // Board common part, then the board bytes.
  size_t pos = at(item(&ImageMap::board, &BoardItems::chr_ram));
  EXPECT_EQ(get_le(img, pos, 8), 8192u);
  pos += 8 + 8192;
  EXPECT_EQ(get_le(img, pos, 8), 0u);  // PRG RAM
  pos += 8;
  EXPECT_EQ(img.at(pos), 0);                // battery
  EXPECT_EQ(get_le(img, pos + 1, 4), 1u);   // Vertical
  EXPECT_EQ(get_le(img, pos + 5, 8), 0u);   // four-screen RAM
  EXPECT_EQ(img.at(pos + 13), 0);           // dirty
  EXPECT_EQ(get_le(img, pos + 14, 8), 0u);  // board bytes
  // The last 22 bytes are battery (1), arrangement (4), an empty vector's count (8), the dirty
  // flag (1) and the count of no board bytes (8). Together they must end exactly at the image's
  // end.
  EXPECT_EQ(pos + 22, img.size());
}

// --- Refused images ---------------------------------------------------------

using Damage = std::function<std::vector<uint8_t>(std::vector<uint8_t>, const ImageMap&)>;

// One row of the table below: how to spoil a good image, and the refusal it must bring.
struct BadImage {
  const char* name;
  // Receives its own copy of the image together with the map of the undamaged one, and returns the
  // spoiled bytes.
  Damage damage;
  // The whole message, compared for equality, so a load refused for some other reason fails the
  // case.
  std::string text;
};

// Found by GoogleTest through the type's namespace. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name << ": " << ::testing::PrintToString(c.text); }

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Overwrites an item in place, so nothing behind it moves. If the item is not inside the image,
// the failure is recorded and the image comes back unchanged; the test then stops before loading
// it.
Damage set_at(Where where, size_t width, uint64_t value) {
  return [=](std::vector<uint8_t> img, const ImageMap& map) {
    const size_t at = where(map);
    if (inside(img, at, width)) put_le(img, at, width, value);
    return img;
  };
}
// Goes through the bit pattern, so a NaN arrives in the image with exactly the bits given.
Damage float_at(Where where, float value) { return set_at(std::move(where), 4, std::bit_cast<uint32_t>(value)); }
// Two edits, the first one first.
Damage both(Damage first, Damage second) {
  // Both edits look up their places in the same map, made before either of them. The first must
  // therefore not change the length of anything in front of the second's item; the pairs in the
  // table only overwrite.
  return [=](std::vector<uint8_t> img, const ImageMap& map) { return second(first(std::move(img), map), map); };
}

// Replaces the byte vector whose count is at `where` by `count` zero bytes.
Damage resize_vector(Where where, uint64_t count) {
  // Changes the image's length but keeps it readable: the count is rewritten to match, so the
  // items behind still line up and the loader gets as far as judging the size. With CHR RAM cut
  // from 8192 to 4096 the image is 4096 bytes shorter, and the refusal is about the size, not the
  // end of input. Afterwards the map's places hold only up to this vector.
  return [=](std::vector<uint8_t> img, const ImageMap& map) {
    const size_t at = where(map);
    if (!inside(img, at, 8)) return img;
    const uint64_t old = get_le(img, at, 8);
    // The count comes from the image, so it is checked before the erase, whose iterators must stay
    // inside the vector.
    if (!inside(img, at + 8, old)) return img;
    img.erase(img.begin() + static_cast<std::ptrdiff_t>(at + 8),
              img.begin() + static_cast<std::ptrdiff_t>(at + 8 + old));
    img.insert(img.begin() + static_cast<std::ptrdiff_t>(at + 8), count, 0);
    put_le(img, at, 8, count);
    return img;
  };
}
// Ignores the good image, for cases shorter than a header or holding nothing else.
Damage replace(std::vector<uint8_t> bytes) {
  return [=](std::vector<uint8_t>, const ImageMap&) { return bytes; };
}
// The new length is worked out from the old one, and the smaller of the two is taken, so the image
// can be shortened but never padded with zeros.
Damage cut_to(std::function<size_t(size_t)> length) {
  return [=](std::vector<uint8_t> img, const ImageMap&) {
    img.resize(std::min(img.size(), length(img.size())));
    return img;
  };
}

const std::string kEnd = "savestate is corrupt: unexpected end of input";
// Built from the current version, so the expected texts follow when the version is stepped.
std::string version_text(uint64_t version) {
  return "savestate version " + std::to_string(version) + ", this build reads " +
         std::to_string(StateError::kCurrentVersion);
}

const Where kCpuJammed = item(&ImageMap::cpu, &Cpu::jammed);
const Where kCrcItem = byte_at(8);
const Where kRam = item(&ImageMap::bus, &BusRegs::ram);
const Where kPpuClock = item(&ImageMap::bus, &BusRegs::ppu_clock);
const Where kMasterClock = item(&ImageMap::bus, &BusRegs::master_clock);
const Where kCpuCycles = item(&ImageMap::bus, &BusRegs::cpu_cycles);
const Where kEvalState = item(&ImageMap::ppu, &Ppu::eval_state);
const Where kApuCycles = item(&ImageMap::apu, &Apu::cycles);
const Where kChrRam = item(&ImageMap::board, &BoardItems::chr_ram);
const Where kPrgRam = item(&ImageMap::board, &BoardItems::prg_ram);
const Where kMirroring = item(&ImageMap::board, &BoardItems::mirroring);

class StateLoadRefuses : public ::testing::TestWithParam<BadImage> {};

// The image is saved 3000 instructions before the point at which it is loaded, so its contents are
// older than the machine's. A load that copied some fields and then refused would leave older
// values behind and show up in the comparison.
TEST_P(StateLoadRefuses, WithItsTextAndLeavesTheMachineAlone) {
  Nes nes = fresh_machine();
  for (int i = 0; i < 3000; ++i) nes.cpu.step(nes.bus);
  const auto image = nes.save_state();
  const ImageMap map(nes, image);
  for (int i = 0; i < 3000; ++i) nes.cpu.step(nes.bus);
  const auto before = nes.save_state();
  // Kept apart because the image does not carry the frame buffer, so comparing saved states alone
  // would not notice a change to it.
  const auto frame_before = nes.bus.ppu.frame_buffer;

  const auto bad = GetParam().damage(image, map);
  // An edit that could not be made has recorded a failure by now. Going on would load an undamaged
  // image and report a misleading second error.
  ASSERT_FALSE(HasFailure());
  const auto result = nes.load_state(bad);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), GetParam().text);
  EXPECT_EQ(nes.save_state(), before);
  EXPECT_EQ(nes.bus.ppu.frame_buffer, frame_before);
}

// Many rows sit one step past a limit: dot 341 where 340 is the last, fine_x 8 for three bits,
// duty 4 of four. Paired edits isolate one check: setting ppu_clock near master_clock lets the
// load reach the test of master_clock itself, and sprites_found 8 is refused with eval_state 1
// where the plain case needs 9. In CpuCyclesTicksPastSigned, 768614336404564651 cycles times 12
// ticks gives 2^63 + 4. Row names become test names, so they must be unique and hold letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Table, StateLoadRefuses,
    ::testing::Values(
        BadImage{"Empty", replace({}), "not a Larkspire savestate"},
        BadImage{"MagicAndThreeBytes", replace(bytes_of("NESS\x02\x00\x00")), "not a Larkspire savestate"},
        BadImage{"OtherMagic", set_at(byte_at(3), 1, 'L'), "not a Larkspire savestate"},
        BadImage{"VersionOne", set_at(byte_at(4), 4, 1), version_text(1)},
        BadImage{"VersionOneNothingElse", replace(bytes_of(std::string("NESS\x01\x00\x00\x00", 8))), version_text(1)},
        BadImage{"VersionAfterThisBuild", set_at(byte_at(4), 4, StateError::kCurrentVersion + 1),
                 version_text(StateError::kCurrentVersion + 1)},
        BadImage{"VersionHuge", set_at(byte_at(4), 4, 0xFFFFFFFF), version_text(0xFFFFFFFF)},
        BadImage{"HeaderOnly", cut_to([](size_t) { return 8; }), kEnd},
        BadImage{"CutInsideBoard", cut_to([](size_t size) { return size - 1; }), kEnd},
        BadImage{"CountLargerThanInput", set_at(kRam, 8, ~uint64_t{0}), kEnd},
        BadImage{"FlagTwo", set_at(kCpuJammed, 1, 2), "savestate is corrupt: flag byte 2 is not 0 or 1"},
        BadImage{"TagFive", set_at(item(&ImageMap::bus, &BusRegs::oam_dma_page), 1, 5),
                 "savestate is corrupt: optional tag 5 is not 0 or 1"},
        BadImage{"RegionThree", set_at(item(&ImageMap::ppu, &Ppu::region), 4, 3),
                 "savestate is corrupt: enumeration index 3 out of range (3 values)"},
        BadImage{"MirroringSeven", set_at(kMirroring, 4, 7),
                 "savestate is corrupt: enumeration index 7 out of range (5 values)"},
        BadImage{"Oam255", resize_vector(item(&ImageMap::ppu, &Ppu::oam), 255), "savestate is corrupt: array length"},
        BadImage{"Nametable2049", resize_vector(item(&ImageMap::ppu, &Ppu::nametable_ram), 2049),
                 "savestate is corrupt: array length"},
        BadImage{"Ram2047", resize_vector(kRam, 2047), "savestate is corrupt: array length"},
        BadImage{"OtherGame", set_at(kCrcItem, 4, kCrc ^ 1), "savestate belongs to a different game"},
        // Damage beats a foreign game: the record must be readable first.
        BadImage{"OtherGameDamaged", both(set_at(kCrcItem, 4, kCrc ^ 1), set_at(kCpuJammed, 1, 9)),
                 "savestate is corrupt: flag byte 9 is not 0 or 1"},
        // Values the chips would index, shift or loop with.
        BadImage{"Dot", set_at(item(&ImageMap::ppu, &Ppu::dot), 4, 341), "savestate is corrupt: dot 341 out of range"},
        BadImage{"DotHuge", set_at(item(&ImageMap::ppu, &Ppu::dot), 4, 0xFFFFFFFF),
                 "savestate is corrupt: dot 4294967295 out of range"},
        BadImage{"Scanline", set_at(item(&ImageMap::ppu, &Ppu::scanline), 4, 262),
                 "savestate is corrupt: scanline 262 out of range"},
        BadImage{"FineX", set_at(item(&ImageMap::ppu, &Ppu::fine_x), 1, 8),
                 "savestate is corrupt: fine_x 8 out of range"},
        BadImage{"V", set_at(item(&ImageMap::ppu, &Ppu::v), 2, 0x8000), "savestate is corrupt: v 32768 out of range"},
        BadImage{"EvalState", set_at(kEvalState, 1, 4), "savestate is corrupt: eval_state 4 out of range"},
        BadImage{"SpritesFound", set_at(item(&ImageMap::ppu, &Ppu::sprites_found), 1, 9),
                 "savestate is corrupt: sprites_found 9 out of range"},
        BadImage{"SpritesFoundWhileCopying",
                 both(set_at(kEvalState, 1, 1), set_at(item(&ImageMap::ppu, &Ppu::sprites_found), 1, 8)),
                 "savestate is corrupt: sprites_found 8 out of range"},
        BadImage{"EvalM", set_at(item(&ImageMap::ppu, &Ppu::eval_m), 1, 200),
                 "savestate is corrupt: eval_m 200 out of range"},
        BadImage{"SpriteCount", set_at(item(&ImageMap::ppu, &Ppu::sprite_count), 1, 9),
                 "savestate is corrupt: sprite_count 9 out of range"},
        BadImage{"PrerenderLine", set_at(item(&ImageMap::ppu, &Ppu::prerender_line), 4, 1000000),
                 "savestate is corrupt: pre-render line 1000000 out of range"},
        BadImage{"VblankLine", set_at(item(&ImageMap::ppu, &Ppu::vblank_line), 4, 291),
                 "savestate is corrupt: vblank line 291 out of range"},
        BadImage{"ForeignRegion", set_at(item(&ImageMap::ppu, &Ppu::region), 4, 1),
                 "savestate is for PAL consoles, this game runs as NTSC"},
        BadImage{"PpuClockFarBehind", set_at(kPpuClock, 8, 0), "savestate is corrupt: ppu_clock 0 out of range"},
        BadImage{"PpuClockAhead", set_at(kPpuClock, 8, ~uint64_t{0}),
                 "savestate is corrupt: ppu_clock 18446744073709551615 out of range"},
        BadImage{"MasterClockHuge",
                 both(set_at(kMasterClock, 8, ~uint64_t{0} - 2), set_at(kPpuClock, 8, ~uint64_t{0} - 4)),
                 "savestate is corrupt: master_clock 18446744073709551613 out of range"},
        // From clock 0 the PPU's catch-up ran 2^32 dots in the first frame.
        BadImage{"MasterClockZero", both(set_at(kMasterClock, 8, 0), set_at(kPpuClock, 8, 0)),
                 "savestate is corrupt: master_clock 0 out of range"},
        BadImage{"CpuCyclesHuge", set_at(kCpuCycles, 8, ~uint64_t{0} - 100),
                 "savestate is corrupt: cpu_cycles 18446744073709551515 out of range"},
        // Its master ticks are 2^63 + 4: the fetch clock's signed origin
        // overflowed.
        BadImage{"CpuCyclesTicksPastSigned", set_at(kCpuCycles, 8, 768614336404564651),
                 "savestate is corrupt: cpu_cycles 768614336404564651 out of range"},
        // Near wrapping, the resampler's next sample lies behind it and it
        // emitted samples until memory ran out.
        BadImage{"ApuCyclesNearWrap", set_at(kApuCycles, 8, ~uint64_t{0} - 1000),
                 "savestate is corrupt: APU cycles 18446744073709550615 out of range"},
        // Accepted below the limit, it ran past it within two frames, and
        // the machine's own image was refused.
        BadImage{"ApuCyclesApartFromTheCpu", set_at(kApuCycles, 8, (uint64_t{1} << 62) - 60000),
                 "savestate is corrupt: APU cycles differ from the CPU's"},
        BadImage{"ResamplePhase", set_at(item(&ImageMap::apu, &Apu::resample_phase), 8, 1ull << 62),
                 "savestate is corrupt: resample_phase 4611686018427387904 out of range"},
        BadImage{"PulseDuty", set_at(item(&ImageMap::apu, &Apu::pulse1, &Pulse::duty), 1, 4),
                 "savestate is corrupt: pulse duty 4 out of range"},
        BadImage{"SweepShift", set_at(item(&ImageMap::apu, &Apu::pulse2, &Pulse::sweep_shift), 1, 8),
                 "savestate is corrupt: pulse sweep_shift 8 out of range"},
        BadImage{"EnvelopeDecay", set_at(item(&ImageMap::apu, &Apu::pulse1, &Pulse::envelope, &Envelope::decay), 1, 16),
                 "savestate is corrupt: envelope decay 16 out of range"},
        BadImage{"TriangleStep", set_at(item(&ImageMap::apu, &Apu::triangle, &Triangle::step), 1, 32),
                 "savestate is corrupt: triangle step 32 out of range"},
        BadImage{"DmcOutput", set_at(item(&ImageMap::apu, &Apu::dmc, &Dmc::output), 1, 128),
                 "savestate is corrupt: DMC output 128 out of range"},
        BadImage{"CpuRateZero", set_at(item(&ImageMap::apu, &Apu::cpu_rate), 8, 0),
                 "savestate is corrupt: cpu_rate 0 out of range"},
        BadImage{"FilterCoefficient", float_at(item(&ImageMap::apu, &Apu::highpass_440), 2.0f),
                 "savestate is corrupt: audio filter differs from the machine's"},
        BadImage{"SampleSumNaN", float_at(item(&ImageMap::apu, &Apu::sample_sum), std::bit_cast<float>(0x7FC00000u)),
                 "savestate is corrupt: audio level is not finite"},
        BadImage{"ChrRamSize", resize_vector(kChrRam, 4096),
                 "savestate is corrupt: CHR RAM size differs from the board's"},
        BadImage{"ChrRamEmpty", resize_vector(kChrRam, 0),
                 "savestate is corrupt: CHR RAM size differs from the board's"},
        BadImage{"PrgRamAdded", resize_vector(kPrgRam, 8192),
                 "savestate is corrupt: PRG RAM size differs from the board's"},
        BadImage{"VramAdded", resize_vector(item(&ImageMap::board, &BoardItems::vram), 2048),
                 "savestate is corrupt: nametable RAM size differs from the board's"},
        BadImage{"FourScreenWithoutRam", set_at(kMirroring, 4, 2),
                 "savestate is corrupt: four-screen arrangement without nametable RAM"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries a cut at each length from a bare header through the console's records and just into CHR
// RAM, so an item boundary and the middle of an item are both met. Shorter cuts are left out, as
// they get the text for a file that is no save state.
TEST(StateLoad, CutAnywhereGivesTheEndOfInputText) {
  Nes nes = fresh_machine();
  const auto image = nes.save_state();
  const auto before = nes.save_state();
  const size_t board = kChrRam(ImageMap(nes, image));
  // Up to 64 bytes past the CHR RAM's place the step is 1. Beyond that lie thousands of alike
  // memory bytes, so steps of 997 sample them with a handful of loads.
  for (size_t len = 8; len < image.size(); len += (len < board + 64 ? 1 : 997)) {
    // The span looks at the first `len` bytes of the same buffer, so no copy is made for each
    // length.
    const auto result = nes.load_state(std::span(image.data(), len));
    ASSERT_FALSE(result.has_value()) << len;
    ASSERT_EQ(result.error().message(), kEnd) << len;
  }
  EXPECT_EQ(nes.save_state(), before);
}

// The image is loaded into a second, new machine, so an equal save proves that the state was
// really restored. The five bytes do not come back, as a save writes just the records.
TEST(StateLoad, ExtraBytesAfterTheImageAreIgnored) {
  Nes nes = fresh_machine();
  for (int i = 0; i < 2000; ++i) nes.cpu.step(nes.bus);
  auto image = nes.save_state();
  const auto want = image;
  image.insert(image.end(), {1, 2, 3, 4, 5});
  Nes other = fresh_machine();
  ASSERT_TRUE(other.load_state(image).has_value());
  EXPECT_EQ(other.save_state(), want);
}

// Work RAM is the exception among the sized memories: 2047 bytes are refused in the table above,
// while a longer vector is accepted and its first 2048 bytes are used.
TEST(StateLoad, RamVectorLongerThanWorkRamUsesItsStart) {
  Nes nes = fresh_machine();
  nes.bus.ram[0] = 0x11;
  nes.bus.ram[2047] = 0x22;
  const auto saved = nes.save_state();
  const ImageMap map(nes, saved);
  auto image = resize_vector(kRam, 2050)(saved, map);
  // The map was made before the vector grew, but its place for the count still holds, because the
  // resize changes only what lies behind it. The + 8 steps over the count.
  const size_t ram = kRam(map) + 8;
  ASSERT_TRUE(inside(image, ram, 2050));
  // The resize filled the vector with zeros. New marks at both ends of work RAM, different from
  // the 0x11 and 0x22 the machine holds, show that the values came from the image.
  image[ram] = 0x33;
  image[ram + 2047] = 0x44;
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.ram[0], 0x33);
  EXPECT_EQ(nes.bus.ram[2047], 0x44);
}

// Fields an image does not carry fall into two groups. Output and user settings (picture, pending
// samples, cheats) outlive a load, while passing flags of the play before it are cleared, so that
// they don't act on the restored state.
TEST(StateLoad, KeepsFrameBufferSamplesAndCheatsAndClearsUnsavedFields) {
  Nes nes = fresh_machine();
  const auto image = nes.save_state();
  nes.bus.ppu.frame_buffer[100] = 0x1AB;
  nes.bus.apu.samples.assign({1, 2, 3});
  nes.bus.cheats = {Cheat{std::nullopt, 0x0300, 5}};
  nes.bus.ppu.frame_phase = 2;
  nes.bus.ppu.dot_skipped = true;
  nes.bus.dma_occurred = true;
  // Taken before the load so that the buffer can be shown to stay at the same address: anyone
  // holding a pointer to the picture can go on using it.
  const uint16_t* storage = nes.bus.ppu.frame_buffer.data();
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.ppu.frame_buffer.data(), storage);
  EXPECT_EQ(nes.bus.ppu.frame_buffer.size(), Ppu::kFrameBufferSize);
  EXPECT_EQ(nes.bus.ppu.frame_buffer[100], 0x1AB);
  EXPECT_EQ(nes.bus.apu.samples, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(nes.bus.cheats.size(), 1u);
  EXPECT_EQ(nes.bus.ppu.frame_phase, 0);
  EXPECT_FALSE(nes.bus.ppu.dot_skipped);
  EXPECT_FALSE(nes.bus.dma_occurred);
}

// The fields are changed again after saving, so the load has to bring the old values back. This
// also covers the light gun as a present optional, where the layout tests have it absent.
TEST(StateLoad, RestoresLightGunAndBoardMemories) {
  Nes nes = fresh_machine();
  nes.bus.controllers.light_gun = LightGun{12, 34, true};
  nes.bus.board->board_mut().chr_ram[5] = 0x77;
  nes.bus.board->board_mut().mirroring = Mirroring::SingleScreenUpper;
  const auto image = nes.save_state();
  nes.bus.controllers.light_gun.reset();
  nes.bus.board->board_mut().chr_ram[5] = 0;
  nes.bus.board->board_mut().mirroring = Mirroring::Horizontal;
  ASSERT_TRUE(nes.load_state(image).has_value());
  EXPECT_EQ(nes.bus.controllers.light_gun, (LightGun{12, 34, true}));
  EXPECT_EQ(nes.bus.board->board().chr_ram[5], 0x77);
  EXPECT_EQ(nes.bus.board->board().mirroring, Mirroring::SingleScreenUpper);
}

// --- Image versions ----------------------------------------------------------

// Each image version this build reads: a machine's image written as that
// version loads into a fresh machine, which writes it as that version byte
// for byte and plays on; the current version loads into a machine equal to
// the one that saved it.
TEST(StateVersions, EveryVersionReadLoadsAndWritesBack) {
  const auto path = testing::own_rom("vrc6-irq-stress.nes");
  ASSERT_TRUE(testing::own_rom_built(path));
  const auto nes = testing::machine_for_rom(path);
  ASSERT_TRUE(nes);
  // Whole frames and then single instructions, so the state saved is one of play under way and not
  // that of a new machine.
  for (int f = 0; f < 20; ++f) nes->step_frame();
  for (int i = 0; i < 3000; ++i) nes->cpu.step(nes->bus);
  // Makes the optional present, so its contents, and not just its tag, go through each version.
  nes->bus.controllers.light_gun = LightGun{10, 20, true};
  for (uint32_t version = StateError::kOldestVersion; version <= StateError::kCurrentVersion; ++version) {
    SCOPED_TRACE(::testing::Message() << "version " << version);
    const std::vector<uint8_t> image = nes->save_state_as(version);
    // Building the map walks the records as this version lays them out, so an image that can't be
    // read to its end is also reported here.
    EXPECT_EQ(ImageMap(*nes, image).version, version);
    const auto loaded = testing::machine_for_rom(path);
    ASSERT_TRUE(loaded);
    const auto result = loaded->load_state(image);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // Must be written as the same version: the current layout may hold items the older image
    // lacks, and the bytes would then differ.
    EXPECT_EQ(loaded->save_state_as(version), image);
    // An older image may lack later items, so full equality of the machines is asked of the
    // current version alone.
    if (version == StateError::kCurrentVersion) {
      EXPECT_TRUE(*loaded == *nes) << "a field the image carries differs";
    }
    // Playing on shows that the loaded state runs, and that the state it reaches passes the
    // loader's own checks when saved and loaded again.
    loaded->step_frame();
    const std::vector<uint8_t> on = loaded->save_state();
    EXPECT_TRUE(loaded->load_state(on).has_value());
    EXPECT_EQ(loaded->save_state(), on);
  }
}

// An item added to a console record names the version that added it: one
// this build writes, and after the oldest it reads (older images lack it).
TEST(StateVersions, LaterItemsBelongToVersionsThisBuildWrites) {
  const Nes nes = fresh_machine();
  const std::vector<uint8_t> image = nes.save_state();
  const ImageMap map(nes, image);
  EXPECT_EQ(map.version, StateError::kCurrentVersion);
  for (const uint32_t since : map.added_in) {
    EXPECT_LE(since, StateError::kCurrentVersion)
        << "an item added in version " << since << ", but this build writes version " << StateError::kCurrentVersion
        << ": step StateError::kCurrentVersion to it, or the item is never saved";
    EXPECT_GT(since, StateError::kOldestVersion)
        << "an item added in version " << since << ", which every image this build reads holds: make it a plain item";
  }
}

// A record that gained an item in version 3, as a console record gains one.
struct Grown {
  uint8_t first = 0;
  uint16_t added = 0;
};
// One function describes the record for the writer, the reader and the checker, so the order of
// items can't differ between them. T is deduced as const for the first and the last, which leave
// the record alone.
template <class Ar, class T>
void grown(Ar& ar, T& g) {
  ar.u8(g.first);
  // The group is passed over when the version in use is below 3. The record is therefore 1 byte
  // long as version 2 and 1 + 2 = 3 bytes as version 3.
  ar.later_items(3, [&] { ar.u16(g.added); });
}

// Writes a record as one version and reads it as another, then asks the checker for its verdict on
// the same bytes.
TEST(StateCodec, ItemsAddedInAVersionAreWrittenAndReadFromIt) {
  struct Case {
    uint32_t written_as;
    uint32_t read_as;
    size_t length;   // of the record written
    uint16_t added;  // read into a field that held 0x5555
    bool ok;
  };
  // clang-format off
  const Case cases[] = {
      {2, 2, 1, 0x5555, true},   // older: the field keeps what it held
      {3, 3, 3, 0xBEEF, true},
      {3, kEveryVersion, 3, 0xBEEF, true},
      {2, 3, 1, 0x5555, false},  // a version-3 image must hold it
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "written as " << c.written_as << ", read as " << c.read_as);
    std::vector<uint8_t> bytes;
    StateWriter w(bytes, c.written_as);
    const Grown saved{0x12, 0xBEEF};
    grown(w, saved);
    EXPECT_EQ(bytes.size(), c.length);

    StateReader r(bytes, c.read_as);
    // Starts from a value that is not in the bytes, so a field left alone (0x5555) can be told
    // from one that was read (0xBEEF).
    Grown read{0, 0x5555};
    grown(r, read);
    EXPECT_EQ(r.ok(), c.ok) << r.error();
    if (c.ok) {
      EXPECT_EQ(read.first, 0x12);
      EXPECT_EQ(read.added, c.added);
      // Nothing may be left over: a reader that skipped an item it should have read would stop
      // short of the end.
      EXPECT_TRUE(r.at_end());
    } else {
      // Written as 2 and read as 3, the bytes run out after the first item, so the two bytes of
      // the second are not there to read.
      EXPECT_EQ(r.error(), StateReader::kEnd);
    }

    // The checker must agree with the reader on whether the bytes are acceptable. It is given the
    // const record, so the check can't store anything in it.
    StateChecker check(bytes, c.read_as);
    grown(check, saved);
    EXPECT_EQ(check.ok(), c.ok);
  }
}

}  // namespace
}  // namespace nes::state_image_test
