// The fixed binary encoding of save-state records: little-endian integers,
// IEEE floats, one-byte flags, tagged optionals, length-prefixed byte
// vectors and 32-bit enumeration indexes.
//
// Records are described once, as a function template over the archive, and
// `StateWriter` / `StateReader` walk that description in the two directions.
// The writer takes const fields, the reader mutable ones; `StateChecker`
// walks a record like the reader without storing anything, so a record can
// be checked against a const object before anything is replaced.
// Descriptions that keep a field in another form (packed bits, a register
// file reached through calls) convert through a local and store it back
// only `if constexpr (Ar::kLoading)`.
// A record read from bytes of its own may grow at its end: `later_items`
// holds the items added after images without them were written, and tells
// the reader whether the record it reads has them. The console's records
// lie one after another with no lengths, so theirs are told by the image's
// version: `later_items(version, ...)` holds the items that version added,
// and an archive made for an older one (`StateWriter`, `StateReader` and
// `StateChecker` take the version) leaves them out.
// A float a board's record carries names the range the chip keeps it in,
// and itself (`f32(v, lo, hi, "name")`): reading refuses one beyond the
// range, or one that is not a number, as damage, naming the item.
// `StateFloatNotes` writes a record and notes where each float begins, with
// its name and range, for the tests that damage floats and the ones that
// drive them to their reach.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace nes {

// An archive for records with no version of their own (a board's) takes
// every item.
inline constexpr uint32_t kEveryVersion = UINT32_MAX;

class StateWriter {
 public:
  explicit StateWriter(std::vector<uint8_t>& out, uint32_t version = kEveryVersion) : out_(out), version_(version) {}

  static constexpr bool kReading = false;
  static constexpr bool kLoading = false;

  void u8(const uint8_t& v) { out_.push_back(v); }
  void u16(const uint16_t& v) { put_le(v); }
  void i16(const int16_t& v) { put_le(static_cast<uint16_t>(v)); }
  void u32(const uint32_t& v) { put_le(v); }
  void u64(const uint64_t& v) { put_le(v); }
  void f32(const float& v) { put_le(std::bit_cast<uint32_t>(v)); }
  void f32(const float& v, float /*lo*/, float /*hi*/, const char* /*name*/) { f32(v); }
  void flag(const bool& v) { out_.push_back(v ? 1 : 0); }

  // Tag byte, then the value's items when present.
  template <class T, class Fn>
  void optional(const std::optional<T>& v, Fn&& items) {
    out_.push_back(v ? 1 : 0);
    if (v) items(*v);
  }

  // 64-bit count, then the bytes.
  void bytes(std::span<const uint8_t> v) {
    put_le(static_cast<uint64_t>(v.size()));
    append(v.data(), v.size());
  }
  void bytes(const std::vector<uint8_t>& v) { bytes(std::span<const uint8_t>(v)); }
  // A fixed memory stored like a byte vector; reading checks the count.
  template <size_t N>
  void fixed_bytes(const std::array<uint8_t, N>& v) {
    bytes(std::span<const uint8_t>(v));
  }
  // A fixed memory stored like a byte vector that may carry more bytes
  // than the memory holds; reading keeps the first N.
  template <size_t N>
  void leading_bytes(const std::array<uint8_t, N>& v) {
    bytes(std::span<const uint8_t>(v));
  }
  // n items with no length.
  template <size_t N>
  void raw(const std::array<uint8_t, N>& v) {
    append(v.data(), N);
  }
  // As many bytes as the memory holds, with no length.
  void raw(std::span<const uint8_t> v) { append(v.data(), v.size()); }
  // Unused bytes: written as zero, skipped when read.
  void pad(size_t n) { out_.resize(out_.size() + n); }

  template <class E>
  void enumeration(const E& v, uint32_t /*count*/) {
    put_le(static_cast<uint32_t>(v));
  }

  // Items added at the end of a record: always written.
  template <class Fn>
  bool later_items(Fn&& items) {
    items();
    return true;
  }
  // Items the image version `since` added: written from that version on.
  template <class Fn>
  bool later_items(uint32_t since, Fn&& items) {
    if (since > version_) return false;
    items();
    return true;
  }

 private:
  template <class T>
  void put_le(T v) {
    static_assert(std::is_unsigned_v<T>);
    uint8_t buf[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<uint8_t>(v >> (8 * i));
    append(buf, sizeof(T));
  }
  // Items of more than one byte go here, into room made by resize (pads
  // grow by resize too). A range insert at the end, inlined after a
  // push_back into a record's fresh vector, GCC 12 misreads as a copy out
  // of bounds (-Warray-bounds, "memcpy offset 1 is out of the bounds
  // [0, 1]"), and whether it does depends on the order of the record's
  // items.
  void append(const uint8_t* p, size_t n) {
    if (n == 0) return;
    const size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }

  std::vector<uint8_t>& out_;
  uint32_t version_;
};

// Reads records from a byte slice. It never reads past the end: the first
// fault is recorded in `error()` and every later read yields zero without
// touching its target, so a record is walked to its end and then checked once.
class StateReader {
 public:
  explicit StateReader(std::span<const uint8_t> in, uint32_t version = kEveryVersion) : in_(in), version_(version) {}

  static constexpr bool kReading = true;
  static constexpr bool kLoading = true;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Records a fault found by a check outside the decoder; the first wins.
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  size_t position() const { return pos_; }
  bool at_end() const { return pos_ == in_.size(); }

  void u8(uint8_t& v) { get_le(v); }
  void u16(uint16_t& v) { get_le(v); }
  void i16(int16_t& v) {
    uint16_t bits = 0;
    if (get_le(bits)) v = static_cast<int16_t>(bits);
  }
  void u32(uint32_t& v) { get_le(v); }
  void u64(uint64_t& v) { get_le(v); }
  void f32(float& v) {
    uint32_t bits = 0;
    if (get_le(bits)) v = std::bit_cast<float>(bits);
  }
  void f32(float& v, float lo, float hi, const char* name) {
    uint32_t bits = 0;
    if (!get_le(bits)) return;
    const float x = std::bit_cast<float>(bits);
    if (!(x >= lo && x <= hi)) return fail(std::string(name) + " " + float_text(x) + " out of range");
    v = x;
  }
  void flag(bool& v) {
    uint8_t b = 0;
    if (!get_le(b)) return;
    if (b > 1) return fail("flag byte " + std::to_string(b) + " is not 0 or 1");
    v = b != 0;
  }

  template <class T, class Fn>
  void optional(std::optional<T>& v, Fn&& items) {
    uint8_t tag = 0;
    if (!get_le(tag)) return;
    if (tag > 1) return fail("optional tag " + std::to_string(tag) + " is not 0 or 1");
    if (tag == 0) {
      v.reset();
      return;
    }
    T value{};
    items(value);
    if (ok()) v = value;
  }

  // The count is checked against the bytes that follow before anything is
  // reserved, so a damaged count cannot ask for a huge buffer.
  void bytes(std::vector<uint8_t>& v) {
    const auto span = take_vector();
    if (ok()) v.assign(span.begin(), span.end());
  }
  template <size_t N>
  void fixed_bytes(std::array<uint8_t, N>& v) {
    const auto span = take_vector();
    if (!ok()) return;
    if (span.size() != N) return fail("array length");
    std::memcpy(v.data(), span.data(), N);
  }
  template <size_t N>
  void leading_bytes(std::array<uint8_t, N>& v) {
    const auto span = take_vector();
    if (!ok()) return;
    if (span.size() < N) return fail("array length");
    std::memcpy(v.data(), span.data(), N);
  }
  template <size_t N>
  void raw(std::array<uint8_t, N>& v) {
    if (!have(N)) return;
    std::memcpy(v.data(), in_.data() + pos_, N);
    pos_ += N;
  }
  void raw(std::span<uint8_t> v) {
    if (!have(v.size())) return;
    std::memcpy(v.data(), in_.data() + pos_, v.size());
    pos_ += v.size();
  }
  void pad(size_t n) {
    if (have(n)) pos_ += n;
  }
  // A byte vector left in the input, not copied (the caller checks it).
  std::span<const uint8_t> take_vector() {
    uint64_t count = 0;
    if (!get_le(count)) return {};
    if (count > in_.size() - pos_) {
      fail(kEnd);
      return {};
    }
    const auto span = in_.subspan(pos_, static_cast<size_t>(count));
    pos_ += static_cast<size_t>(count);
    return span;
  }

  template <class E>
  void enumeration(E& v, uint32_t count) {
    uint32_t index = 0;
    if (!get_le(index)) return;
    if (index >= count) {
      return fail("enumeration index " + std::to_string(index) + " out of range (" + std::to_string(count) +
                  " values)");
    }
    v = static_cast<E>(index);
  }

  // Items added at the end of a record read from bytes of its own: a record
  // written before them ends where they begin and is read without them; one
  // that goes on past that point must hold them whole. True when read.
  template <class Fn>
  bool later_items(Fn&& items) {
    if (at_end()) return false;
    items();
    return ok();
  }
  // Items the image version `since` added: an image of an older version
  // lacks them, and their fields keep what they held. True when read.
  template <class Fn>
  bool later_items(uint32_t since, Fn&& items) {
    if (since > version_) return false;
    items();
    return ok();
  }
  uint32_t version() const { return version_; }

  static constexpr const char* kEnd = "unexpected end of input";

 private:
  static std::string float_text(float x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(x));
    return text;
  }
  bool have(size_t n) {
    if (!ok()) return false;
    if (n > in_.size() - pos_) {
      fail(kEnd);
      return false;
    }
    return true;
  }
  template <class T>
  bool get_le(T& v) {
    static_assert(std::is_unsigned_v<T>);
    if (!have(sizeof(T))) return false;
    T out = 0;
    for (size_t i = 0; i < sizeof(T); ++i) out |= static_cast<T>(T{in_[pos_ + i]} << (8 * i));
    pos_ += sizeof(T);
    v = out;
    return true;
  }

  std::span<const uint8_t> in_;
  uint32_t version_;
  size_t pos_ = 0;
  std::string error_;
};

class StateChecker {
 public:
  explicit StateChecker(std::span<const uint8_t> in, uint32_t version = kEveryVersion) : r_(in, version) {}

  static constexpr bool kReading = true;
  static constexpr bool kLoading = false;

  bool ok() const { return r_.ok(); }
  const std::string& error() const { return r_.error(); }
  void fail(std::string text) { r_.fail(std::move(text)); }

  void u8(const uint8_t& /*v*/) { scratch<uint8_t>(&StateReader::u8); }
  void u16(const uint16_t& /*v*/) { scratch<uint16_t>(&StateReader::u16); }
  void i16(const int16_t& /*v*/) { scratch<int16_t>(&StateReader::i16); }
  void u32(const uint32_t& /*v*/) { scratch<uint32_t>(&StateReader::u32); }
  void u64(const uint64_t& /*v*/) { scratch<uint64_t>(&StateReader::u64); }
  void f32(const float& /*v*/) {
    float value = 0;
    r_.f32(value);
  }
  void f32(const float& /*v*/, float lo, float hi, const char* name) {
    float value = 0;
    r_.f32(value, lo, hi, name);
  }
  void flag(const bool& /*v*/) { scratch<bool>(&StateReader::flag); }

  template <class T, class Fn>
  void optional(const std::optional<T>& /*v*/, Fn&& items) {
    std::optional<T> value;
    r_.optional(value, items);
  }
  void bytes(std::span<const uint8_t> /*v*/) { (void)r_.take_vector(); }
  template <size_t N>
  void fixed_bytes(const std::array<uint8_t, N>& /*v*/) {
    const auto span = r_.take_vector();
    if (r_.ok() && span.size() != N) r_.fail("array length");
  }
  template <size_t N>
  void leading_bytes(const std::array<uint8_t, N>& /*v*/) {
    const auto span = r_.take_vector();
    if (r_.ok() && span.size() < N) r_.fail("array length");
  }
  void raw(std::span<const uint8_t> v) { r_.pad(v.size()); }
  void pad(size_t n) { r_.pad(n); }
  template <class E>
  void enumeration(const E& /*v*/, uint32_t count) {
    E value{};
    r_.enumeration(value, count);
  }
  template <class Fn>
  bool later_items(Fn&& items) {
    if (r_.at_end()) return false;
    items();
    return ok();
  }
  template <class Fn>
  bool later_items(uint32_t since, Fn&& items) {
    if (since > r_.version()) return false;
    items();
    return ok();
  }

 private:
  template <class T>
  void scratch(void (StateReader::*read)(T&)) {
    T value{};
    (r_.*read)(value);
  }

  StateReader r_;
};

// A float item of a record: where it begins and, for one with a range,
// its name and the range a reader holds it to.
struct FloatNote {
  size_t at = 0;
  const char* name = nullptr;  // null: any float is read
  float lo = 0;
  float hi = 0;
  float value = 0;  // as written
};

// Writes like StateWriter and notes each float item.
class StateFloatNotes : public StateWriter {
 public:
  StateFloatNotes(std::vector<uint8_t>& out, std::vector<FloatNote>& floats)
      : StateWriter(out), out_(out), notes_(floats) {}
  void f32(const float& v) {
    notes_.push_back({.at = out_.size(), .value = v});
    StateWriter::f32(v);
  }
  void f32(const float& v, float lo, float hi, const char* name) {
    notes_.push_back({.at = out_.size(), .name = name, .lo = lo, .hi = hi, .value = v});
    StateWriter::f32(v);
  }

 private:
  std::vector<uint8_t>& out_;
  std::vector<FloatNote>& notes_;
};

}  // namespace nes
