#!/bin/bash
# Runs clang-tidy (checks in .clang-tidy) over the given files, or over the
# C++ sources changed since main and the new ones not yet added to git (not
# ignored). Uses the compile commands of build/dev
# (configure it first). The installed clang cannot read the standard
# library's std::expected, so the fuzz build's stand-in is forced in, and it
# spells the language level c++2b.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/dev}
if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "error: $BUILD/compile_commands.json missing; configure $BUILD first" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <({
    git diff --name-only --diff-filter=d main -- '*.cpp'
    git ls-files --others --exclude-standard -- '*.cpp'
  } | sort -u)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no changed .cpp files"
  exit 0
fi
exec clang-tidy -p "$BUILD" --quiet \
  --extra-arg-before=-include"$PWD/cmake/fuzz/expected_compat.h" \
  --extra-arg=-std=c++2b "${files[@]}"
