#!/usr/bin/env bash
# The files scripts/check-format.sh and scripts/clang-tidy.sh look at, in a
# scratch repository made here: tracked files, new files not yet added to
# git, ignored files and a tracked file deleted from the work tree.
# clang-tidy is stood in for by a script that lists its files. Exits 77
# (skipped) without git or clang-format.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
for tool in git clang-format; do
  command -v "$tool" >/dev/null || {
    echo "skip: $tool not found"
    exit 77
  }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
repo="$tmp/repo"
mkdir -p "$repo/scripts" "$repo/src" "$repo/build/dev" "$tmp/bin"
cp "$here/../check-format.sh" "$here/../clang-tidy.sh" "$repo/scripts/"
cp "$here/../../.clang-format" "$repo/"
printf '/build*/\nignored_*\n' >"$repo/.gitignore"
echo '[]' >"$repo/build/dev/compile_commands.json"
cat >"$tmp/bin/clang-tidy" <<'EOF'
#!/usr/bin/env bash
for arg in "$@"; do
  case "$arg" in
    -* | build/dev) ;;
    *) echo "tidy: $arg" ;;
  esac
done
EOF
chmod +x "$tmp/bin/clang-tidy"

good='int f() { return 1; }'
bad='int   f( ) {return 1 ;}'
git -C "$repo" init --quiet --initial-branch=main
git -C "$repo" config user.email test@example.invalid
git -C "$repo" config user.name test
echo "$good" >"$repo/src/kept.cpp"
echo "$good" >"$repo/src/gone.cpp"
echo "$good" >"$repo/src/zz_gone_last.cpp"
git -C "$repo" add -A
git -C "$repo" commit --quiet -m base
git -C "$repo" checkout --quiet -b work
echo 'int g() { return 2; }' >>"$repo/src/kept.cpp"
rm "$repo/src/gone.cpp" "$repo/src/zz_gone_last.cpp"

failures=0
fail_case() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
format() { (cd "$repo" && scripts/check-format.sh 2>&1); }
tidy() { (cd "$repo" && PATH="$tmp/bin:$PATH" scripts/clang-tidy.sh 2>&1); }

out="$(format)" || fail_case "check-format fails with every file formatted: $out"

echo "$bad" >"$repo/src/new.cpp"
echo "$bad" >"$repo/src/new.h"
echo "$bad" >"$repo/src/ignored_new.cpp"
if out="$(format)"; then
  fail_case "check-format passes with a new file that drifts: $out"
else
  for f in src/new.cpp src/new.h; do
    grep -qx "  $f" <<<"$out" || fail_case "check-format does not name $f: $out"
  done
  grep -q ignored_new <<<"$out" && fail_case "check-format names an ignored file: $out"
fi

out="$(tidy)" || fail_case "clang-tidy.sh fails: $out"
for f in src/kept.cpp src/new.cpp; do
  grep -qx "tidy: $f" <<<"$out" || fail_case "clang-tidy.sh leaves out $f: $out"
done
for f in src/gone.cpp src/new.h src/ignored_new.cpp; do
  grep -q "tidy: $f" <<<"$out" && fail_case "clang-tidy.sh takes $f: $out"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
