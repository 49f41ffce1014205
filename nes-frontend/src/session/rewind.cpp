#include "session/rewind.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace larkspire {

namespace {

void put_leb128(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Reads one number; a number that runs off the end ends there. Groups past
// 64 bits saturate rather than wrap.
uint64_t get_leb128(std::span<const uint8_t> in, size_t& pos) {
  uint64_t v = 0;
  unsigned shift = 0;
  while (pos < in.size()) {
    const uint8_t b = in[pos++];
    const uint64_t group = b & 0x7F;
    if (shift < 64) {
      if (shift > 57 && (group >> (64 - shift)) != 0)
        v = UINT64_MAX;
      else if (v != UINT64_MAX)
        v |= group << shift;
    } else if (group != 0) {
      v = UINT64_MAX;
    }
    shift += 7;
    if (!(b & 0x80)) break;
  }
  return v;
}

// XOR of the two states at i, bytes past either end counting as 0.
struct XorView {
  std::span<const uint8_t> a, b;
  uint8_t operator[](size_t i) const {
    const uint8_t x = i < a.size() ? a[i] : 0;
    const uint8_t y = i < b.size() ? b[i] : 0;
    return static_cast<uint8_t>(x ^ y);
  }
};

// First index from `from` on where the states differ, or `end`. Compares
// eight bytes at a time over the common length: most of a state is unchanged
// from one snapshot to the next.
size_t next_difference(const XorView& x, size_t from, size_t end) {
  const size_t common = std::min(x.a.size(), x.b.size());
  size_t i = from;
  while (i + 8 <= common) {
    uint64_t p, q;
    std::memcpy(&p, x.a.data() + i, 8);
    std::memcpy(&q, x.b.data() + i, 8);
    if (p != q) break;
    i += 8;
  }
  for (; i < end; ++i)
    if (x[i] != 0) return i;
  return end;
}

}  // namespace

std::vector<uint8_t> encode_state_delta(std::span<const uint8_t> older, std::span<const uint8_t> newer) {
  const XorView x{newer, older};
  const size_t r = std::max(older.size(), newer.size());
  std::vector<uint8_t> out;
  put_leb128(out, older.size());
  size_t pos = 0;
  while (pos < r) {
    const size_t s = next_difference(x, pos, r);
    if (s == r) {
      put_leb128(out, r - pos);
      put_leb128(out, 0);
      break;
    }
    // The literal ends at a zero byte followed by three more zeros; bytes at
    // or past the end are not looked at, so a short zero tail ends it too.
    size_t e = r;
    for (size_t q = s + 1; q < r; ++q) {
      if (x[q] != 0) continue;
      bool run = true;
      for (size_t k = q + 1; k < q + 4 && k < r; ++k) {
        if (x[k] != 0) {
          run = false;
          break;
        }
      }
      if (run) {
        e = q;
        break;
      }
    }
    put_leb128(out, s - pos);
    put_leb128(out, e - s);
    for (size_t i = s; i < e; ++i) out.push_back(x[i]);
    pos = e;
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode_state_delta(std::span<const uint8_t> newer, std::span<const uint8_t> delta) {
  size_t pos = 0;
  const uint64_t target = get_leb128(delta, pos);
  if (target > newer.size() + kMaxDeltaGrowth) return std::nullopt;
  std::vector<uint8_t> d(newer.begin(), newer.end());
  if (target > d.size()) d.resize(target, 0);
  uint64_t off = 0;
  while (pos < delta.size()) {
    const uint64_t skip = get_leb128(delta, pos);
    off = skip > UINT64_MAX - off ? UINT64_MAX : off + skip;
    if (pos >= delta.size()) break;
    const uint64_t len = get_leb128(delta, pos);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, delta.size() - pos));
    for (size_t i = 0; i < n; ++i) {
      if (off < d.size()) d[off] ^= delta[pos + i];
      if (off != UINT64_MAX) ++off;
    }
    pos += n;
  }
  d.resize(target);
  return d;
}

void RewindHistory::record(std::vector<uint8_t> state) {
  if (kept) {
    deltas.push_back(encode_state_delta(*kept, state));
    while (!deltas.empty() && deltas.size() >= capacity) deltas.pop_front();
  }
  kept = std::move(state);
}

std::optional<std::vector<uint8_t>> RewindHistory::pop() {
  if (!kept) return std::nullopt;
  std::optional<std::vector<uint8_t>> taken = std::move(kept);
  kept.reset();
  if (!deltas.empty()) {
    kept = decode_state_delta(*taken, deltas.back());
    deltas.pop_back();
    // Our own deltas always decode; a history that cannot go on is dropped.
    if (!kept) deltas.clear();
  }
  return taken;
}

void RewindHistory::clear() {
  kept.reset();
  deltas.clear();
}

void RewindHistory::set_capacity(uint64_t count) {
  capacity = count;
  if (count == 0) clear();
  const uint64_t room = std::max<uint64_t>(count, 1) - (kept ? 1 : 0);
  while (deltas.size() > room) deltas.pop_front();
}

}  // namespace larkspire
