// Writes the capture-PNG fuzzer's shapes: pictures that declare far more
// than they hold or than a capture may be (huge sides, huge chunk lengths,
// many chunks, compressed text).
//   png-shape-seeds OUTPUT_DIR
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(Bytes& png, std::string_view type, const Bytes& data, uint32_t length) {
  put32(png, length);
  const size_t from = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  put32(png, static_cast<uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

void chunk(Bytes& png, std::string_view type, const Bytes& data) {
  chunk(png, type, data, static_cast<uint32_t>(data.size()));
}

Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Signature and IHDR of an 8-bit RGB picture.
Bytes start(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  return png;
}

// The pixel rows of a small grey picture, filter byte first.
Bytes rows(uint32_t width, uint32_t height) {
  Bytes raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), size_t{width} * 3, 0x80);
  }
  return raw;
}

Bytes finish(Bytes png, const Bytes& idat) {
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: png-shape-seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  int written = 0;
  auto write = [&](const std::string& name, const Bytes& png) {
    std::ofstream(dir / ("shape-" + name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ++written;
  };
  const Bytes small = deflated(rows(4, 4));

  write("huge-sides", finish(start(0x7FFFFFFF, 0x7FFFFFFF), small));
  write("wide", finish(start(1000000, 1), small));
  write("side-past-capture", finish(start(2049, 4), deflated(rows(2049, 4))));

  Bytes png = start(4, 4);
  for (int i = 0; i < 20; ++i) chunk(png, "tEXt", {'k', 0, 'v'});
  write("many-text-chunks", finish(png, small));

  png = start(4, 4);
  for (const uint8_t b : small) chunk(png, "IDAT", {b});
  chunk(png, "IEND", {});
  write("one-byte-idats", png);

  png = start(4, 4);
  chunk(png, "tEXt", {'k', 0, 'v'}, 0x7FFFFFFF);
  write("chunk-length-past-end", finish(png, small));

  // Compressed text of 64 KiB from 100 bytes. (Past the 4 MiB limit the
  // decoder takes a tenth of a second, and the fuzzer spends most of its
  // time on the mutations of such an input.)
  Bytes ztxt = {'k', 0, 0};
  const Bytes text = deflated(Bytes(64u << 10, 'a'));
  ztxt.insert(ztxt.end(), text.begin(), text.end());
  png = start(4, 4);
  chunk(png, "zTXt", ztxt);
  write("text-inflates-to-64kib", finish(png, small));

  write("idat-inflates-past-rows", finish(start(4, 4), deflated(rows(4, 40000))));
  std::printf("png-shape-seeds: %d seeds\n", written);
  return 0;
}
