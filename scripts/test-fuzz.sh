#!/usr/bin/env bash
# Builds the save-state fuzzer with clang (libFuzzer, AddressSanitizer,
# UBSan) as a separate build of the console core, writes its seed corpus
# and runs it for a bounded time:
#   scripts/test-fuzz.sh [seconds]
# Skips with a message when clang or libFuzzer is missing.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
build="${FUZZ_BUILD:-$root/build/fuzz}"
jobs="${JOBS:-$(nproc)}"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [[ -z "$cxx" || -z "$cc" ]]; then
  echo "test-fuzz: clang not found; skipping the save-state fuzzer"
  exit 0
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/t.cpp"
if ! "$cxx" -fsanitize=fuzzer "$probe/t.cpp" -o "$probe/t" 2>/dev/null; then
  echo "test-fuzz: libFuzzer not available to $cxx (Debian: libclang-rt-14-dev); skipping the save-state fuzzer"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_CORE_ONLY=ON -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs" --target nes-state-fuzz state-fuzz-seeds

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
rm -rf "$seeds"
mkdir -p "$corpus"
"$build/nes-core/fuzz/state-fuzz-seeds" "$seeds"
"$build/nes-core/fuzz/nes-state-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=600000 -print_final_stats=1 -artifact_prefix="$build/" "$corpus" "$seeds"
