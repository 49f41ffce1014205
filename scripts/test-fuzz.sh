#!/usr/bin/env bash
# Builds every libFuzzer target of the project with clang (AddressSanitizer,
# UBSan) as a separate build, and runs each for a bounded time:
#   scripts/test-fuzz.sh [seconds per fuzzer] [name filter]
# A fuzzer's seeds come from its seed folder in the source tree and, when it
# has one, from its seed tool. Skips with a message when clang or libFuzzer
# is missing. Any crash, leak or timeout fails the run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-12}}"
filter="${2:-}"
build="${FUZZ_BUILD:-$root/build/fuzz}"
jobs="${JOBS:-$(nproc)}"

cxx="$(command -v clang++ || command -v clang++-14 || true)"
cc="$(command -v clang || command -v clang-14 || true)"
if [[ -z "$cxx" || -z "$cc" ]]; then
  echo "test-fuzz: clang not found; skipping the fuzzers"
  exit 0
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/t.cpp"
if ! "$cxx" -fsanitize=fuzzer "$probe/t.cpp" -o "$probe/t" 2>/dev/null; then
  echo "test-fuzz: libFuzzer not available to $cxx (Debian: libclang-rt-14-dev); skipping the fuzzers"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_FUZZ=ON -DLARKSPIRE_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

# The parsers are compiled into the fuzzers (cmake/fuzz/parsers.cmake): as
# the system's shared libraries they would give the fuzzers no coverage to
# steer by and hide from the sanitizers.
for desc in "$build"/fuzzers/*.txt; do
  IFS='|' read -r name bin _ <"$desc"
  shared="$(readelf -d "$bin" | grep -oE 'lib(tomlplusplus|spng|zip|z)\.so[.0-9]*' | paste -sd ' ' || true)"
  if [[ -n "$shared" ]]; then
    echo "test-fuzz: $name links $shared instead of compiling the parsers in"
    exit 1
  fi
done

# Each fuzzer is one process on one core: run up to $jobs of them at once.
run_one() {
  local name="$1" bin="$2" seeds="$3" tool="$4" args="$5"
  local work="$build/fuzz-work/$name"
  rm -rf "$work/seeds" "$work/passed"
  mkdir -p "$work/seeds" "$work/corpus"
  [[ -n "$seeds" && -d "$seeds" ]] && cp -r "$seeds"/. "$work/seeds/"
  # shellcheck disable=SC2086 # the tool's words, split as written
  [[ -n "$tool" ]] && "$tool" "$work/seeds" $args
  if "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=600000 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$work/seeds" 2>"$work/log"; then
    touch "$work/passed"
    local runs edges
    runs="$(grep -E '^stat::number_of_executed_units' "$work/log" | tr -s ' ' | cut -d' ' -f2)"
    edges="$(grep -oE 'cov: [0-9]+' "$work/log" | tail -n 1 | cut -d' ' -f2)"
    echo "test-fuzz: $name passed after ${seconds}s: $runs runs, $edges edges covered"
  else
    tail -n 60 "$work/log"
    echo "test-fuzz: $name FAILED (log: $work/log)"
    return 1
  fi
}

names=()
for desc in "$build"/fuzzers/*.txt; do
  IFS='|' read -r name bin seeds tool args <"$desc"
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "test-fuzz: $name for ${seconds}s"
  run_one "$name" "$bin" "$seeds" "$tool" "$args" &
  names+=("$name")
done
wait
failed=0
for name in "${names[@]}"; do
  [[ -e "$build/fuzz-work/$name/passed" ]] || { echo "test-fuzz: $name failed"; failed=1; }
done
((failed == 0)) || exit 1
echo "test-fuzz: ${#names[@]} fuzzers passed"
