#!/usr/bin/env bash
# Fetches the seven built-in fonts from pinned npm packages into a cache
# outside the source tree, checks each package by SHA-256 and extracts the
# font files the build embeds. The condensed black face is instanced from the
# variable Archivo. Safe to run again: finished files are kept.
set -euo pipefail

cache="${LARKSPIRE_FONT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/larkspire/fonts}"
mkdir -p "$cache/packages"

# package@version  sha256 of the packed tarball
packages=(
  "@fontsource-variable/archivo@5.3.0 20c4384ed6219fc792761ad56fd578a70ba8758374b307f2f8da3db2009924a9"
  "@expo-google-fonts/archivo@0.4.2 156a6a6b32734b5a3c54e64faead7a525812faf8da88cf94e6958c2e4ed926ba"
  "@expo-google-fonts/source-serif-4@0.4.1 84f0b412fbc9b0b666d6fe04620b2cd2e54bfd49ca61fe0663a9e5beb30afcc4"
  "@expo-google-fonts/ibm-plex-mono@0.4.1 6cfa21777fb37b07a2225fef573f92aefc9a3a8dcc784b5747bb1fef60cb13ee"
)

# output file name  package tarball  member inside the tarball
fonts=(
  "Archivo-SemiBold.ttf expo-google-fonts-archivo-0.4.2.tgz package/600SemiBold/Archivo_600SemiBold.ttf"
  "Archivo-Bold.ttf expo-google-fonts-archivo-0.4.2.tgz package/700Bold/Archivo_700Bold.ttf"
  "SourceSerif4-Regular.ttf expo-google-fonts-source-serif-4-0.4.1.tgz package/400Regular/SourceSerif4_400Regular.ttf"
  "IBMPlexMono-Regular.ttf expo-google-fonts-ibm-plex-mono-0.4.1.tgz package/400Regular/IBMPlexMono_400Regular.ttf"
  "IBMPlexMono-Medium.ttf expo-google-fonts-ibm-plex-mono-0.4.1.tgz package/500Medium/IBMPlexMono_500Medium.ttf"
  "IBMPlexMono-SemiBold.ttf expo-google-fonts-ibm-plex-mono-0.4.1.tgz package/600SemiBold/IBMPlexMono_600SemiBold.ttf"
)
variable_tarball="fontsource-variable-archivo-5.3.0.tgz"
# The package splits the face by script; the two Latin parts are instanced
# and merged into one font.
variable_members=(package/files/archivo-latin-wdth-normal.woff2 package/files/archivo-latin-ext-wdth-normal.woff2)
black="ArchivoExtraCondensed-Black.ttf"
# A change to how the instance is made must make the script build it again.
black_recipe="wdth=62 wght=900 latin+latin-ext v1"

tarball_name() {  # @scope/name@version -> npm pack's file name
  local spec="$1" name version
  name="${spec%@*}"
  version="${spec##*@}"
  name="${name#@}"
  echo "${name//\//-}-${version}.tgz"
}

sha_ok() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

for entry in "${packages[@]}"; do
  read -r spec sum <<<"$entry"
  file="$cache/packages/$(tarball_name "$spec")"
  if sha_ok "$file" "$sum"; then continue; fi
  echo "fetch-fonts: packing $spec"
  (cd "$tmp" && npm pack --silent "$spec" >/dev/null)
  got="$tmp/$(tarball_name "$spec")"
  if ! sha_ok "$got" "$sum"; then
    echo "fetch-fonts: $spec does not match its pinned SHA-256" >&2
    exit 1
  fi
  mv "$got" "$file"
done

for entry in "${fonts[@]}"; do
  read -r out tarball member <<<"$entry"
  [ -s "$cache/$out" ] && continue
  tar -xzf "$cache/packages/$tarball" -C "$tmp" "$member"
  mv "$tmp/$member" "$cache/$out"
done

if [ ! -s "$cache/$black" ] || [ "$(cat "$cache/$black.recipe" 2>/dev/null)" != "$black_recipe" ]; then
  tar -xzf "$cache/packages/$variable_tarball" -C "$tmp" "${variable_members[@]}"
  # Debian's fonttools runs on the system interpreter, which has brotli for WOFF2.
  /usr/bin/python3 - "$tmp" "$tmp/$black" "${variable_members[@]}" <<'EOF'
import os, sys
from fontTools.ttLib import TTFont
from fontTools.varLib.instancer import instantiateVariableFont
from fontTools import merge
tmp, out, members = sys.argv[1], sys.argv[2], sys.argv[3:]
parts = []
for n, member in enumerate(members):
    font = TTFont(os.path.join(tmp, member), recalcTimestamp=False)
    inst = instantiateVariableFont(font, {"wdth": 62, "wght": 900})
    inst.flavor = None
    path = os.path.join(tmp, "part%d.ttf" % n)
    inst.save(path)
    parts.append(path)
merge.Merger().merge(parts).save(out)
EOF
  mv "$tmp/$black" "$cache/$black"
  echo "$black_recipe" >"$cache/$black.recipe"
fi

echo "fetch-fonts: fonts ready in $cache"
