#!/usr/bin/env bash
# scripts/fetch-parser-sources.sh against small signed archives made here (on
# file: addresses, so no network), standing in for the machine's apt sources
# through APT_CONFIG: one archive in a one-line sources.list, one in a deb822
# file with its key inline. Each holds stand-in source packages of the
# installed versions with one Debian patch. Exits 77 (skipped) without gpg or
# with the development packages missing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
fetch="$here/../fetch-parser-sources.sh"
for tool in gpg gpgconf apt-get dpkg-source dpkg-query md5sum sha256sum; do
  command -v "$tool" >/dev/null || {
    echo "skip: $tool not found"
    exit 77
  }
done
entries=()
for dev in zlib1g-dev libspng-dev libzip-dev; do
  line="$(dpkg-query -W -f='${db:Status-Status} ${source:Package} ${source:Version}' "$dev" 2>/dev/null || true)"
  read -r status src ver <<<"$line" || true
  if [[ "$status" != installed || "$ver" != *-* ]]; then
    echo "skip: $dev is not installed as a Debian-revised version"
    exit 77
  fi
  entries+=("$src $ver")
done
read -r zsrc zver <<<"${entries[0]}"

tmp="$(mktemp -d)"
export GNUPGHOME="$tmp/gnupg"
cleanup() {
  gpgconf --kill gpg-agent 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -m 700 "$GNUPGHOME"

failures=0
fail_case() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

for who in good other; do
  gpg --batch --quiet --passphrase '' --quick-gen-key "$who <$who@example.invalid>" ed25519 sign never 2>/dev/null
done
gpg --batch --export good@example.invalid >"$tmp/good.gpg"

# A stand-in source package in OUT, its .dsc signed as the archive's are (by
# a key no keyring here knows): the upstream tarball holds file.c reading
# "upstream SRC VERSION"; the Debian patch changes it to "patched".
build_source() {
  local src="$1" ver="$2" out="$3" up
  up="${ver#*:}"
  up="${up%-*}"
  local orig="${src}_$up.orig.tar.gz" debian="${src}_${ver#*:}.debian.tar.xz" dsc="${src}_${ver#*:}.dsc"
  local work="$tmp/build"
  rm -rf "$work"
  mkdir -p "$work/$src-$up" "$work/debian/source" "$work/debian/patches" "$out"
  echo "upstream $src $up" >"$work/$src-$up/file.c"
  echo "3.0 (quilt)" >"$work/debian/source/format"
  printf -- '--- a/file.c\n+++ b/file.c\n@@ -1 +1 @@\n-upstream %s %s\n+patched\n' "$src" "$up" \
    >"$work/debian/patches/change.patch"
  echo change.patch >"$work/debian/patches/series"
  tar -C "$work" -czf "$out/$orig" "$src-$up"
  tar -C "$work" -cJf "$out/$debian" debian
  local f
  {
    printf 'Format: 3.0 (quilt)\nSource: %s\nBinary: %s-dev\nArchitecture: any\nVersion: %s\n' "$src" "$src" "$ver"
    printf 'Maintainer: Test <test@example.invalid>\nChecksums-Sha256:\n'
    for f in "$orig" "$debian"; do echo " $(sha256sum <"$out/$f" | cut -d' ' -f1) $(stat -c %s "$out/$f") $f"; done
    echo "Files:"
    for f in "$orig" "$debian"; do echo " $(md5sum <"$out/$f" | cut -d' ' -f1) $(stat -c %s "$out/$f") $f"; done
  } >"$work/$dsc"
  gpg --batch --yes --quiet --local-user other@example.invalid --clearsign -o "$out/$dsc" "$work/$dsc"
  # The index stanza: the .dsc's fields, with the .dsc itself in each list.
  local size sha256 md5
  size="$(stat -c %s "$out/$dsc")"
  sha256="$(sha256sum <"$out/$dsc" | cut -d' ' -f1)"
  md5="$(md5sum <"$out/$dsc" | cut -d' ' -f1)"
  awk -v pool="${out#"$archive"/}" -v name="$dsc" -v size="$size" -v md5="$md5" -v sha256="$sha256" '
    /^Source:/ { sub(/^Source:/, "Package:") }
    { print }
    /^Files:/ { print " " md5 " " size " " name }
    /^Checksums-Sha256:/ { print " " sha256 " " size " " name }
    END { print "Directory: " pool; print "" }' "$work/$dsc" >>"$archive/dists/test/main/source/Sources"
}

# An archive at $tmp/ARCHIVE holding "SRC VERSION" packages, its InRelease
# signed by KEY. (Sets `archive` for build_source.)
make_archive() {
  archive="$tmp/$1"
  local key="$2"
  shift 2
  rm -rf "$archive"
  mkdir -p "$archive/dists/test/main/source"
  local entry src ver
  for entry in "$@"; do
    read -r src ver <<<"$entry"
    build_source "$src" "$ver" "$archive/pool/main/$src"
  done
  local index="$archive/dists/test/main/source/Sources"
  {
    echo "Origin: Stand-in"
    echo "Suite: test"
    echo "Codename: test"
    echo "Date: $(date -Ru)"
    echo "Components: main"
    echo "Architectures: amd64"
    echo "SHA256:"
    echo " $(sha256sum <"$index" | cut -d' ' -f1) $(stat -c %s "$index") main/source/Sources"
  } >"$archive/dists/test/Release"
  gpg --batch --yes --quiet --local-user "$key" --clearsign -o "$archive/dists/test/InRelease" \
    "$archive/dists/test/Release"
}

# The machine's apt setup as the script sees it. The system's lists and
# cache folders are the test's, to show that the fetch leaves them alone.
mkdir -p "$tmp/etc/sources.list.d" "$tmp/etc/trusted.gpg.d" "$tmp/etc/empty.d" "$tmp/system/lists" "$tmp/system/cache"
cat >"$tmp/etc/sources.list" <<EOF
# The first archive.
deb [signed-by=$tmp/good.gpg] file:$tmp/archive-a test main
EOF
{
  echo "# The second archive, its key inline."
  echo ""
  echo "Types: deb"
  echo "URIs: file:$tmp/archive-b"
  echo "Suites: test"
  echo "Components: main"
  echo "Signed-By:"
  gpg --batch --armor --export good@example.invalid | sed -e 's/^$/./' -e 's/^/ /'
} >"$tmp/etc/sources.list.d/archive-b.sources"
apt_config() {
  cat >"$tmp/apt.conf" <<EOF
Dir::Etc::SourceList "$1";
Dir::Etc::SourceParts "$2";
Dir::Etc::Trusted "$tmp/etc/trusted.gpg";
Dir::Etc::TrustedParts "$tmp/etc/trusted.gpg.d";
Dir::State::Lists "$tmp/system/lists";
Dir::Cache "$tmp/system/cache";
EOF
}
apt_config "$tmp/etc/sources.list" "$tmp/etc/sources.list.d"
export APT_CONFIG="$tmp/apt.conf"

publish() { # zlib's version in archive a, key of archive b
  make_archive archive-a good@example.invalid "$zsrc $1"
  make_archive archive-b "$2" "${entries[1]}" "${entries[2]}"
}

run() { # cache, dest: sets rc and out (both streams)
  set +e
  out="$("$fetch" "$tmp/$1" "$tmp/$2" 2>&1)"
  rc=$?
  set -e
}

# The trees in DEST: upstream files only, nothing else beside them.
check_trees() {
  local name="$1" dest="$tmp/$2" entry src ver up
  for entry in "${entries[@]}"; do
    read -r src ver <<<"$entry"
    up="${ver#*:}"
    up="${up%-*}"
    [[ "$(cat "$dest/$src/file.c" 2>/dev/null)" == "upstream $src $up" ]] ||
      fail_case "$name: $src/file.c is not the upstream one"
    [[ ! -e "$dest/$src/debian" ]] || fail_case "$name: $src carries the Debian folder"
  done
  local extra
  extra="$(cd "$dest" && find . -mindepth 1 -maxdepth 1 ! -name '*.dsc-sha256' ! -name zlib ! -name libspng ! -name libzip)"
  [[ -z "$extra" ]] || fail_case "$name: DEST holds more than the trees: $extra"
}
expect_ok() {
  ((rc == 0)) || fail_case "$1: failed: $out"
}
expect_failure() { # case name, text the reason holds
  ((rc == 1)) || fail_case "$1: exit status $rc, not 1: $out"
  [[ "$out" == *"$2"* ]] || fail_case "$1: the reason lacks \"$2\": $out"
}

# The installed version missing from the archive: says so and fails.
publish "0.1-1" good@example.invalid
run cache dest-missing
expect_failure "installed version missing" "could not fetch the sources of $zsrc $zver, "

# Published now, while the cache's index is older: fetched after a refresh.
publish "$zver" good@example.invalid
run cache dest-fresh
expect_ok "fetch after the index is refreshed"
check_trees "fetch after the index is refreshed" dest-fresh
[[ "$out" == *": fetched "*"${zsrc}_"* ]] || fail_case "fresh fetch: no word of what was fetched: $out"

# No archive reachable: the cache alone serves, into a new DEST.
mv "$tmp/archive-a" "$tmp/archive-a.away"
mv "$tmp/archive-b" "$tmp/archive-b.away"
run cache dest-offline
expect_ok "offline from the cache"
check_trees "offline from the cache" dest-offline
[[ "$out" == *": in the cache"* ]] || fail_case "offline: not taken from the cache: $out"
run cache-empty dest-empty
expect_failure "offline with an empty cache" "could not fetch any source index"
mv "$tmp/archive-a.away" "$tmp/archive-a"
mv "$tmp/archive-b.away" "$tmp/archive-b"

# A damaged tarball in the cache is fetched again.
orig="$(cd "$tmp/cache" && ls "${zsrc}"_*.orig.tar.*)"
echo damaged >"$tmp/cache/$orig"
run cache dest-fresh
expect_ok "damaged tarball in the cache"
cmp -s "$tmp/cache/$orig" "$tmp/archive-a/pool/main/$zsrc/$orig" || fail_case "damaged tarball: not fetched again"
check_trees "damaged tarball in the cache" dest-fresh

# A tarball in the archive that differs from its index: apt refuses it.
echo changed >>"$tmp/archive-a/pool/main/$zsrc/$orig"
run cache-mismatch dest-mismatch
expect_failure "tarball differs from the index" "Hash Sum mismatch"

# An archive signed by a key its entry does not name: apt refuses it.
publish "$zver" other@example.invalid
run cache-unsigned dest-unsigned
expect_failure "archive signed by another key" "NO_PUBKEY"

# No apt sources at all.
apt_config "$tmp/etc/none.list" "$tmp/etc/empty.d"
run cache-none dest-none
expect_failure "no apt sources" "name no archive to fetch the parser sources from"

# The system's apt state stayed as it was.
written="$(find "$tmp/system" -mindepth 2)"
[[ -z "$written" ]] || fail_case "the system's apt state was written: $written"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
