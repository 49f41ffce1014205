// The two windowless runs: --headless (fixed frames, test-ROM protocol at
// $6000) and --bench (timed frames).
#pragma once

#include <cstdint>
#include <iostream>
#include <span>
#include <string>

#include "cli.h"
#include "core/nes.h"

namespace larkspire {

// XXH3-64 over the frame's 16-bit entries as little-endian bytes.
uint64_t frame_hash(std::span<const uint16_t> frame);

// The NUL-terminated result text at $6004 (at most up to $7FFE), decoded as
// UTF-8 with invalid sequences replaced and outer whitespace removed.
std::string test_rom_text(const nes::Nes& nes);

// Turns bytes into valid UTF-8 (each maximal invalid subsequence becomes
// U+FFFD) and trims Unicode whitespace at both ends.
std::string clean_result_text(std::span<const uint8_t> bytes);

int run_headless(const Cli& cli, std::ostream& out = std::cout, std::ostream& err = std::cerr);
int run_bench(const Cli& cli, std::ostream& out = std::cout, std::ostream& err = std::cerr);

}  // namespace larkspire
