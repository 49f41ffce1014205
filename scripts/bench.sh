#!/usr/bin/env bash
# Frames per second over a set of ROMs on different boards:
#   scripts/bench.sh path/to/larkspire [frames]
# ROMs come from $LARKSPIRE_TEST_ROMS (default ../shared/testroms from the
# project root); a missing ROM is reported and skipped.
set -euo pipefail

bin="${1:?usage: scripts/bench.sh path/to/larkspire [frames]}"
frames="${2:-3000}"
root="$(cd "$(dirname "$0")/.." && pwd)"
roms="${LARKSPIRE_TEST_ROMS:-$root/../shared/testroms}"
# Our own workload ROMs for the expansion boards, built beside the program.
own_roms="$(cd "$(dirname "$bin")/.." && pwd)/roms"

set_list=(
  "NROM nes15-1.0.0/nes15-NTSC.nes"
  "NROM instr_test-v5/rom_singles/01-basics.nes"
  "NROM stars_se/StarsSE.NES"
  "NROM spritecans-2011/spritecans.nes"
  "MMC1 MMC1_A12/mmc1_a12.nes"
  "NROM @bench-nrom-reference.nes"
  "MMC3 @mmc3-bench.nes"
  "MMC5 @mmc5-bench.nes"
  "VRC6 @bench-vrc6.nes"
  "VRC7 @bench-vrc7.nes"
)

status=0
for entry in "${set_list[@]}"; do
  read -r label rel <<<"$entry"
  if [[ "$rel" == @* ]]; then
    rel="${rel#@}"
    dir="$own_roms"
  else
    dir="$roms"
  fi
  rom="$dir/$rel"
  if [[ ! -f "$rom" ]]; then
    printf '%-5s %-42s skipped: not found in %s\n' "$label" "$rel" "$dir"
    continue
  fi
  if line="$("$bin" --bench "$frames" "$rom" 2>&1)"; then
    printf '%-5s %-42s %s\n' "$label" "$rel" "$line"
  else
    printf '%-5s %-42s failed: %s\n' "$label" "$rel" "$line"
    status=1
  fi
done
exit "$status"
