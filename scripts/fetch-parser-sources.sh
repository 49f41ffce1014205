#!/usr/bin/env bash
# Fetches the Debian sources of the installed zlib, libspng and libzip for
# the fuzz build (cmake/fuzz/parsers.cmake) and unpacks their upstream trees:
#   scripts/fetch-parser-sources.sh CACHE DEST
# The sources come through apt by package name, pinned to the installed
# versions. apt runs on a private state folder (CACHE/apt) whose source list
# is made from the machine's own apt sources as deb-src entries, so the
# system's apt setup stays as it is and no root is needed. apt checks the
# archive's signature with the system's trusted keys (and each entry's
# Signed-By) and every file against the signed Sources index; dpkg-source
# checks the tarballs against the .dsc again when unpacking. The files stay
# in CACHE: a later run finds them there and needs no network. DEST/<source
# package> receives the upstream tree without the Debian changes (see
# parsers.cmake). When the sources can't be had, says why on standard error
# and fails.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 CACHE DEST" >&2
  exit 2
fi
cache="$1"
dest="$2"
# The development packages the parsers come from.
dev_packages=(zlib1g-dev libspng-dev libzip-dev)

fail() {
  echo "fetch-parser-sources: $*" >&2
  exit 1
}
say() { echo "fetch-parser-sources: $*"; }

for tool in apt-get apt-config dpkg-query flock sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool not found; the parser sources are fetched with apt"
done
command -v dpkg-source >/dev/null ||
  fail "dpkg-source not found; it unpacks the parser sources (Debian package dpkg-dev, which scripts/setup.sh installs)"

# The installed versions, as source package and version.
sources=()
for dev in "${dev_packages[@]}"; do
  line="$(dpkg-query -W -f='${db:Status-Status} ${source:Package} ${source:Version}' "$dev" 2>/dev/null || true)"
  read -r status src ver <<<"$line" || true
  [[ "$status" == installed && -n "$src" && -n "$ver" ]] ||
    fail "$dev is not installed; the fuzz build compiles the version installed (scripts/setup.sh installs it)"
  sources+=("$src $ver")
done

state="$cache/apt"
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dest" ||
  fail "cannot create the cache folder $cache or $dest"
# One fetch at a time per cache: apt's state and the files are shared.
exec 9>"$state/fetch.lock"
if ! flock -n 9; then
  say "waiting for another fetch into $cache"
  flock 9
fi

# The machine's apt sources, each entry turned into a deb-src one. Made anew
# at every run, so a change to the system's sources is followed.
eval "$(apt-config shell sys_list Dir::Etc::SourceList/f sys_parts Dir::Etc::SourceParts/d \
  sys_trusted Dir::Etc::Trusted/f sys_trusted_parts Dir::Etc::TrustedParts/d)"
rm -rf "$state/sources.list" "$state/sources.list.d"
mkdir -p "$state/sources.list.d"
: >"$state/sources.list"
one_line_to_src() { awk '$1 == "deb" || $1 == "deb-src" { $1 = "deb-src"; print }' "$1" | sort -u; }
deb822_to_src() {
  awk 'BEGIN { RS = ""; FS = "\n" }
    {
      keep = 0
      out = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (tolower(line) ~ /^types:/) {
          n = split(substr(line, 7), types, /[ \t]+/)
          for (j = 1; j <= n; j++)
            if (types[j] == "deb" || types[j] == "deb-src") keep = 1
          line = "Types: deb-src"
        }
        out = out line "\n"
      }
      if (keep) printf "%s\n", out
    }' "$1"
}
[[ -n "${sys_list:-}" && -f "$sys_list" ]] && one_line_to_src "$sys_list" >"$state/sources.list"
if [[ -n "${sys_parts:-}" && -d "$sys_parts" ]]; then
  for part in "$sys_parts"/*.list; do
    [[ -f "$part" ]] && one_line_to_src "$part" >"$state/sources.list.d/${part##*/}"
  done
  for part in "$sys_parts"/*.sources; do
    [[ -f "$part" ]] && deb822_to_src "$part" >"$state/sources.list.d/${part##*/}"
  done
fi
if ! grep -qs -e '^deb-src' -e '^Types: deb-src' "$state/sources.list" "$state/sources.list.d"/*; then
  fail "the machine's apt sources (${sys_list:-} and ${sys_parts:-}*.list, *.sources) name no archive to fetch the parser sources from"
fi

# The system's update hooks would act on the system's state; they are left out.
printf '#clear APT::Update::Pre-Invoke;\n#clear APT::Update::Post-Invoke;\n#clear APT::Update::Post-Invoke-Success;\n' \
  >"$state/apt.conf"
apt_opts=(
  -c "$state/apt.conf"
  -o "Dir::Etc::SourceList=$state/sources.list"
  -o "Dir::Etc::SourceParts=$state/sources.list.d"
  -o "Dir::Etc::Trusted=$sys_trusted"
  -o "Dir::Etc::TrustedParts=$sys_trusted_parts"
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache=$state/cache"
)

# The files a .dsc lists, as "sha256  name" lines.
dsc_files() {
  awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$1"
}

# Fetches every package at its version into the cache, in one apt run. The
# cached files of a version go along when they agree with their .dsc (else
# the version is fetched whole): apt checks each against the index and
# downloads only what is missing. Sets `fetched` to the files downloaded;
# leaves apt's output in $state/source.log.
fetch() {
  local work entry src ver dsc name file
  local -a wanted=()
  work="$(mktemp -d "$cache/.fetch.XXXXXX")"
  for entry in "${sources[@]}"; do
    read -r src ver <<<"$entry"
    wanted+=("$src=$ver")
    dsc="${src}_${ver#*:}.dsc"
    if [[ -f "$cache/$dsc" ]] && (cd "$cache" && dsc_files "$dsc" | sha256sum -c --quiet --status); then
      cp "$cache/$dsc" "$work/"
      dsc_files "$cache/$dsc" | while read -r _ name; do cp "$cache/$name" "$work/"; done
    fi
  done
  if ! (cd "$work" && apt-get "${apt_opts[@]}" -o APT::Get::Only-Source=true source --download-only \
    "${wanted[@]}") >"$state/source.log" 2>&1; then
    rm -rf "$work"
    return 1
  fi
  fetched=()
  for file in "$work"/*; do
    name="${file##*/}"
    # From a file: archive apt links to the archive's files; the cache keeps
    # copies, which outlive the archive.
    if [[ -L "$file" ]] && ! { cp -L "$file" "$file.copy" && mv -f "$file.copy" "$file"; }; then
      rm -rf "$work"
      return 1
    fi
    cmp -s "$file" "$cache/$name" || fetched+=("$name")
    mv -f "$file" "$cache/$name"
  done
  rm -rf "$work"
}

have_index() { compgen -G "$state/lists/*Sources*" >/dev/null; }
updated=0
update() {
  updated=1
  say "updating the private apt source indices in $state"
  apt-get "${apt_opts[@]}" update >"$state/update.log" 2>&1 || true
}
# apt's own reasons, or the end of its output. (Run by root on a folder its
# download user can't enter, apt warns that it downloads as root: no reason.)
apt_reasons() {
  grep -E '^[EW]:' "$1" | grep -v 'unsandboxed as root' || tail -n 5 "$1"
}

# Left by a run that was stopped.
rm -rf "$cache"/.fetch.* "$dest"/.unpack.*
have_index || update
names="$(printf '%s, ' "${sources[@]}")"
names="${names%, }"
if ! fetch; then
  # An index older than an installed version: refreshed once, then tried again.
  failed=1
  if ((updated == 0)); then
    update
    fetch && failed=0
  fi
  if ((failed)); then
    check="Check the network and the machine's apt sources; apt's full output is in $state."
    have_index ||
      fail "could not fetch any source index of the machine's apt sources:"$'\n'"$(apt_reasons "$state/update.log")"$'\n'"$check"
    why="$(apt_reasons "$state/source.log")"
    if grep -E '^[EW]:' "$state/update.log" | grep -qv 'unsandboxed as root'; then
      why+=$'\n'"apt-get update said:"$'\n'"$(apt_reasons "$state/update.log")"
    fi
    fail "could not fetch the sources of $names (the installed versions) with apt:"$'\n'"$why"$'\n'"$check"
  fi
fi
if ((${#fetched[@]})); then
  say "$names: fetched ${fetched[*]}; apt checked the archive's signature and each file against its index"
else
  say "$names: in the cache; apt checked each file against the signed index"
fi

for entry in "${sources[@]}"; do
  read -r src ver <<<"$entry"
  dsc="$cache/${src}_${ver#*:}.dsc"
  [[ -f "$dsc" ]] || fail "apt fetched no ${dsc##*/} for $src $ver"
  # Unpacked again when the folder is missing or came from another .dsc.
  want="$(sha256sum "$dsc" | cut -d' ' -f1)"
  had=""
  [[ -f "$dest/$src.dsc-sha256" ]] && had="$(<"$dest/$src.dsc-sha256")"
  if [[ ! -d "$dest/$src" || "$had" != "$want" ]]; then
    rm -rf "${dest:?}/$src" "$dest/$src.dsc-sha256"
    # dpkg-source leaves copies of the tarballs beside the tree: a folder of
    # its own keeps them out of DEST.
    unpack="$(mktemp -d "$dest/.unpack.XXXXXX")"
    if ! dpkg-source --skip-debianization -x "$dsc" "$unpack/tree" >"$state/unpack.log" 2>&1; then
      rm -rf "$unpack"
      fail "could not unpack $dsc:"$'\n'"$(grep -E 'error|ERROR' "$state/unpack.log" || tail -n 5 "$state/unpack.log")"
    fi
    mv "$unpack/tree" "$dest/$src"
    rm -rf "$unpack"
    echo "$want" >"$dest/$src.dsc-sha256"
  fi
done
