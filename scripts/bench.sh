#!/usr/bin/env bash
# Frames per second over the ROMs of scripts/bench-roms.txt:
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

mapfile -t set_list < <(grep -Ev '^[[:space:]]*(#|$)' "$root/scripts/bench-roms.txt")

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
