#!/usr/bin/env bash
# Instructions per emulated frame over the benchmark set, counted with
# callgrind: (instructions of a long run - instructions of a short run) /
# (frame difference), so start-up and loading cancel out. Run by hand:
#   scripts/instructions-per-frame.sh path/to/larkspire [name-filter]
# Environment: FRAMES_SHORT (60), FRAMES_LONG (180), JOBS (4).
# The ROM set (scripts/bench-roms.txt) and where ROMs come from are the same
# as scripts/bench.sh.
set -euo pipefail

bin="${1:?usage: scripts/instructions-per-frame.sh path/to/larkspire [name-filter]}"
filter="${2:-}"
short="${FRAMES_SHORT:-60}"
long="${FRAMES_LONG:-180}"
jobs="${JOBS:-4}"
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/setup.sh)" >&2; exit 2; }

root="$(cd "$(dirname "$0")/.." && pwd)"
roms="${LARKSPIRE_TEST_ROMS:-$root/../shared/testroms}"
own_roms="$(cd "$(dirname "$bin")/.." && pwd)/roms"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

mapfile -t set_list < <(grep -Ev '^[[:space:]]*(#|$)' "$root/scripts/bench-roms.txt")

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Total instructions of one `--bench N` run.
count() {
  local frames="$1" rom="$2"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bin" --bench "$frames" "$rom" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

measure() {
  local idx="$1" label="$2" rel="$3" dir rom a b
  if [[ "$rel" == @* ]]; then rel="${rel#@}"; dir="$own_roms"; else dir="$roms"; fi
  rom="$dir/$rel"
  if [[ ! -f "$rom" ]]; then
    printf '%-5s %-42s skipped: not found in %s\n' "$label" "$rel" "$dir" >"$work/$idx"
    return
  fi
  a="$(count "$short" "$rom")"
  b="$(count "$long" "$rom")"
  if [[ -z "$a" || -z "$b" ]]; then
    printf '%-5s %-42s failed\n' "$label" "$rel" >"$work/$idx"
    return
  fi
  awk -v l="$label" -v r="$rel" -v a="$a" -v b="$b" -v n="$((long - short))" \
    'BEGIN { printf "%-5s %-42s %7.3fM instructions per frame\n", l, r, (b - a) / n / 1e6 }' >"$work/$idx"
}

i=0
pids=()
for entry in "${set_list[@]}"; do
  read -r label rel <<<"$entry"
  i=$((i + 1))
  [[ -n "$filter" && "$rel" != *"$filter"* ]] && continue
  measure "$i" "$label" "$rel" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}"
    pids=("${pids[@]:1}")
  fi
done
wait
for f in $(ls "$work" | sort -n); do cat "$work/$f"; done
