// Fixed tables of the sound unit and the per-region choices made from them.
#pragma once

#include <array>
#include <cstdint>

namespace nes::apu_tables {

inline constexpr std::array<uint8_t, 32> kLength = {
    10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
    12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30,
};

// One bit per step, step 0 in bit 0.
inline constexpr std::array<uint8_t, 4> kDuty = {
    0b0000'0010,  // 0 1 0 0 0 0 0 0
    0b0000'0110,  // 0 1 1 0 0 0 0 0
    0b0001'1110,  // 0 1 1 1 1 0 0 0
    0b1111'1001,  // 1 0 0 1 1 1 1 1
};

inline constexpr std::array<uint8_t, 32> kTriangle = {
    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
};

inline constexpr std::array<uint16_t, 16> kNoiseNtsc = {
    4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068,
};
inline constexpr std::array<uint16_t, 16> kNoisePal = {
    4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778,
};

inline constexpr std::array<uint16_t, 16> kDmcNtsc = {
    428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54,
};
inline constexpr std::array<uint16_t, 16> kDmcPal = {
    398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50,
};

// Frame-sequencer cycles: three quarter-frame steps, the three closing
// cycles of a 4-step sequence and the two of a 5-step sequence.
struct SequencerSteps {
  uint32_t step1, step2, step3;
  uint32_t four_irq, four_clock, four_wrap;
  uint32_t five_clock, five_wrap;
};
inline constexpr SequencerSteps kStepsNtsc = {7457, 14913, 22371, 29828, 29829, 29830, 37281, 37282};
inline constexpr SequencerSteps kStepsPal = {8313, 16627, 24939, 33252, 33253, 33254, 41565, 41566};

}  // namespace nes::apu_tables
