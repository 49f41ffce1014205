#!/usr/bin/env bash
# What the windowed program costs at rest and while playing: the real
# program in a private X server, brought to each state with xdotool, left to
# settle, then the CPU time of the whole process (every thread) over a span
# of wall time (10 s by default), printed as a table.
#
#   scripts/idle-cpu.sh [path/to/larkspire] [seconds]
#
# States: the library with four games (after its scan and title captures),
# the settings screen (from the pause menu), a paused game, and a game
# playing (with its frame rate from the window title). A program that prints
# its presents (LARKSPIRE_DEBUG_PRESENTS) also gets them counted. With
# IDLE_CPU_PICTURES naming a folder, each state's window is kept there as a
# PNG to look at (needs xwd and ImageMagick). Needs Xvfb and xdotool; the
# games come from $LARKSPIRE_TEST_ROMS (default
# ../shared/testroms from the project root) and our showcase ROM built
# beside the program.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/launcher/larkspire}")"
span="${2:-10}"
roms="${LARKSPIRE_TEST_ROMS:-$root/../shared/testroms}"
own_roms="$(cd "$(dirname "$bin")/.." && pwd)/roms"
ticks="$(getconf CLK_TCK)"

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
done
[[ -x "$bin" ]] || { echo "no program at $bin" >&2; exit 2; }

work="$(mktemp -d /tmp/larkspire-idle-XXXXXX)"
xvfb_pid=""
prog_pid=""
cleanup() {
  [[ -n "$prog_pid" ]] && kill -KILL "$prog_pid" 2>/dev/null && wait "$prog_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The games: copies, never the originals.
mkdir -p "$work/games"
for rel in spritecans-2011/spritecans.nes nes15-1.0.0/nes15-NTSC.nes stars_se/StarsSE.NES; do
  [[ -f "$roms/$rel" ]] || { echo "test ROM $roms/$rel is missing (set LARKSPIRE_TEST_ROMS)" >&2; exit 2; }
  cp "$roms/$rel" "$work/games/"
done
[[ -f "$own_roms/app-showcase.nes" ]] && cp "$own_roms/app-showcase.nes" "$work/games/showcase.nes"
game_count="$(find "$work/games" -type f | wc -l)"
playing_rom="$work/games/spritecans.nes"

# A private X server: Xvfb picks a free display and names it on fd 3.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.err")" >&2; exit 2; }
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" LARKSPIRE_DEBUG_PRESENTS=1
mkdir -p "$HOME"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

start() {
  "$bin" "$@" >"$work/out" 2>"$work/err" &
  prog_pid=$!
  window=""
  for _ in $(seq 200); do
    window="$(xdotool search --onlyvisible --pid "$prog_pid" 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || { echo "no window for $*: $(cat "$work/err")" >&2; exit 1; }
  # The pointer rests in a corner of the window, over nothing that reacts.
  xdotool mousemove --window "$window" 4 4
}

key() {
  xdotool windowfocus --sync "$window" key "$1"
  sleep 0.15
}

stop() {
  kill -TERM "$prog_pid"
  wait "$prog_pid" || true
  prog_pid=""
}

picture() {
  [[ -n "${IDLE_CPU_PICTURES:-}" ]] || return 0
  mkdir -p "$IDLE_CPU_PICTURES"
  xwd -silent -id "$window" | convert xwd:- "$IDLE_CPU_PICTURES/$1.png"
}

presents() { grep -c '^present ' "$work/err" || true; }

# CPU-seconds and presents of the running program over the span.
measure() {
  local label="$1" extra="${2:-}"
  local t0 p0 t1 p1 shown
  picture "${label// /-}"
  t0="$(cpu_ticks "$prog_pid")"
  p0="$(presents)"
  sleep "$span"
  t1="$(cpu_ticks "$prog_pid")"
  p1="$(presents)"
  shown="-"
  [[ "$p1" -gt 0 ]] && shown="$((p1 - p0))"
  printf '| %-16s | %8s | %8s | %-24s |\n' "$label" \
    "$(awk -v d="$((t1 - t0))" -v hz="$ticks" 'BEGIN { printf "%.2f", d / hz }')" "$shown" "$extra"
}

echo "program: $bin"
echo "span: ${span} s of wall time per state, CPU of all threads (utime + stime)"
echo
printf '| %-16s | %8s | %8s | %-24s |\n' "state" "CPU-s" "presents" "note"
printf '|%s|%s|%s|%s|\n' "------------------" "----------" "----------" "--------------------------"

# The library, once its scan and title captures are done.
start --library "$work/games"
captures="$XDG_DATA_HOME/larkspire/captures"
for _ in $(seq 600); do
  [[ -d "$captures" && "$(find "$captures" -type f -name '*.png' | wc -l)" -ge "$game_count" ]] && break
  sleep 0.1
done
sleep 3
measure "idle library" "$game_count games"
stop

# Settings, from the pause menu of a game (SETTINGS is its sixth item).
start --no-resume "$playing_rom"
sleep 2
key Escape
for _ in 1 2 3 4 5; do key Down; done
key z
sleep 3
measure "idle settings"
stop

# A paused game: the pause menu over the dimmed picture.
start --no-resume "$playing_rom"
sleep 2
key Escape
sleep 3
measure "paused game"
stop

# A game playing; its frame rate as the window title shows it.
start --no-resume "$playing_rom"
sleep 3
measure "playing game" "$(xdotool getwindowname "$window" | grep -o '[0-9.]* fps' || true)"
stop
