#!/bin/sh
# outside_rom.sh FILE COMMAND...: runs COMMAND, a test of a ROM from outside
# the project (LARKSPIRE_TEST_ROMS) that needs FILE; while FILE is absent the
# test is skipped (exit 77), saying why.
file="$1"
shift
if [ ! -e "$file" ]; then
  echo "skip: test ROM $file not found (set LARKSPIRE_TEST_ROMS)"
  exit 77
fi
exec "$@"
