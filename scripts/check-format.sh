#!/usr/bin/env bash
# Fails when a C++ file of the tree drifts from .clang-format. Tables that
# read better aligned sit between "clang-format off" and "on" comments.
# Then checks the console core's comparison operators
# (scripts/check-comparisons.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is missing (Debian package clang-format)" >&2
  exit 1
fi
# Tracked files and new ones not yet added (not ignored); a tracked file
# deleted from the work tree is left out.
drift=$(git ls-files -z --cached --others --exclude-standard --deduplicate -- '*.cpp' '*.h' '*.hpp' '*.cc' |
  while IFS= read -r -d '' f; do if [ -e "$f" ]; then printf '%s\0' "$f"; fi; done |
  xargs -0 -r -n 32 -P "$(nproc)" clang-format --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
failed=0
if [ -n "$drift" ]; then
  echo "check-format: these files drift from .clang-format (clang-format -i, or a clang-format off guard for a table):" >&2
  printf '  %s\n' $drift >&2
  failed=1
else
  echo "check-format: every file follows .clang-format"
fi
if [ -d nes-core/src ]; then scripts/check-comparisons.sh || failed=1; fi
exit "$failed"
