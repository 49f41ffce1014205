#!/usr/bin/env bash
# Compares the VRC7 sound of two builds: renders each ROM's audio with both
# (scripts/vrc7-render.cpp, built against each build's console library and
# its source tree's headers) and prints, per ROM, the largest difference of
# the two magnitude spectra in dB over the bins within 60 dB of the peak.
#   scripts/vrc7-spectra.sh OLD_SRC OLD_BUILD NEW_SRC NEW_BUILD [FRAMES]
# for example
#   scripts/vrc7-spectra.sh /work/baseline /work/baseline/build/release . build/release
# The ROMs are the new build's roms/held-note-vrc7.nes (one held note) and
# roms/bench-vrc7.nes (six channels of music). Needs g++, libzip and numpy
# (Debian's python3-numpy).
set -euo pipefail

old_src="${1:?usage: scripts/vrc7-spectra.sh OLD_SRC OLD_BUILD NEW_SRC NEW_BUILD [FRAMES]}"
old_build="${2:?}"
new_src="${3:?}"
new_build="${4:?}"
frames="${5:-1200}"
here="$(cd "$(dirname "$0")" && pwd)"

python=python3
"$python" -c 'import numpy' 2>/dev/null || python=/usr/bin/python3
"$python" -c 'import numpy' 2>/dev/null || { echo "numpy is missing (python3-numpy)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The render program against one build.
build_render() {
  local src="$1" build="$2" out="$3"
  g++ -std=c++2b -O2 -fno-lto -o "$out" "$here/vrc7-render.cpp" -I"$src/nes-core/src" -I"$src/base/include" \
    "$build/nes-core/libnes-core.a" $(pkg-config --libs libzip) -lz
}
build_render "$old_src" "$old_build" "$work/render-old"
build_render "$new_src" "$new_build" "$work/render-new"

for rom in held-note-vrc7 bench-vrc7; do
  path="$new_build/roms/$rom.nes"
  [[ -f "$path" ]] || { echo "$path is missing: build the new tree first" >&2; exit 2; }
  "$work/render-old" "$path" "$frames" "$work/$rom-old.s16"
  "$work/render-new" "$path" "$frames" "$work/$rom-new.s16"
  "$python" - "$rom" "$work/$rom-old.s16" "$work/$rom-new.s16" <<'PY'
import sys
import numpy as np

name, old_path, new_path = sys.argv[1:]
old = np.fromfile(old_path, dtype="<i2").astype(np.float64)
new = np.fromfile(new_path, dtype="<i2").astype(np.float64)
# The first second settles the filters and the notes' attacks.
old, new = old[48000:], new[48000:]
size = 1 << 15
window = np.hanning(size)

def spectrum(x):
    # Welch: the mean power of half-overlapping windowed blocks.
    blocks = [x[i:i + size] * window for i in range(0, len(x) - size + 1, size // 2)]
    return np.mean([np.abs(np.fft.rfft(b)) ** 2 for b in blocks], axis=0)

p_old, p_new = spectrum(old), spectrum(new)
db_old = 10 * np.log10(p_old + 1e-300)
db_new = 10 * np.log10(p_new + 1e-300)
loud = db_old >= db_old.max() - 60
diff = np.abs(db_new - db_old)[loud]
peak_hz = np.argmax(p_old) * 48000 / size
same = int(np.count_nonzero(old == new))
print(f"{name}: {len(old)} samples, {same} identical; peak {peak_hz:.1f} Hz; "
      f"{int(loud.sum())} bins within 60 dB of the peak: largest difference {diff.max():.2g} dB, "
      f"mean {diff.mean():.2g} dB")
PY
done
