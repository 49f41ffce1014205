#!/usr/bin/env bash
# Fails when the console core has a comparison operator (==, != or <=>,
# member or friend) that is written out rather than `= default`, unless the
# comment directly above it starts with "// Written comparison:" and says
# why. The tests compare boards and chips field by field through these
# operators, and a written one may skip a field that a defaulted one would
# compare, the fields added later included.
#   scripts/check-comparisons.sh [FOLDER...]   (default: nes-core/src)
# Run by scripts/check-format.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=("$@")
((${#folders[@]} > 0)) || folders=(nes-core/src)
for f in "${folders[@]}"; do
  [[ -d "$f" ]] || {
    echo "check-comparisons: no folder $f" >&2
    exit 2
  }
done

# A declaration starts at `operator==(` (or != or <=>) not qualified by a
# class name (an out-of-line definition's declaration is the one checked)
# and runs to its first `{` or `;`. Above it may stand template and
# attribute lines; above those, the comment block whose first line must
# start with the marker.
found=$(find "${folders[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 |
  sort -z | xargs -0 -r awk '
    FNR == 1 { block = ""; in_comment = 0; pending = 0 }
    function report() {
      if (decl !~ /=[ \t]*default/ && decl !~ /=[ \t]*delete/ && reason !~ /^[ \t]*\/\/ Written comparison: *[^ ]/)
        printf "%s:%d: %s\n", FILENAME, decl_line, first
      pending = 0
    }
    {
      line = $0
      if (pending) {
        decl = decl " " line
        if (line ~ /[{;]/) report()
        next
      }
      if (line ~ /^[ \t]*\/\//) {
        if (!in_comment) block = line
        in_comment = 1
        next
      }
      if (match(line, /operator[ \t]*(==|!=|<=>)[ \t]*\(/) && substr(line, 1, RSTART - 1) !~ /::[ \t]*$/) {
        decl = substr(line, RSTART)
        decl_line = FNR
        first = line
        sub(/^[ \t]+/, "", first)
        reason = block
        in_comment = 0
        pending = 1
        if (decl ~ /[{;]/) report()
        block = ""
        next
      }
      in_comment = 0
      # Template and attribute lines keep the comment above them.
      if (line ~ /^[ \t]*(template[ \t]*<.*>|\[\[.*\]\])[ \t]*$/) next
      block = ""
    }
  ')
if [[ -n "$found" ]]; then
  echo "check-comparisons: written comparisons without a reason (declare them \`= default\`, or say why in a" >&2
  echo "comment directly above that starts with \"// Written comparison:\"):" >&2
  sed 's/^/  /' <<<"$found" >&2
  exit 1
fi
echo "check-comparisons: every written comparison says why"
