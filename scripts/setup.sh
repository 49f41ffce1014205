#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing) and fetches the
# built-in fonts. Run by both README commands; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libcli11-dev libtomlplusplus-dev libspng-dev zlib1g-dev libzip-dev
  libfreetype-dev libcairo2-dev libicu-dev libxxhash-dev libfmt-dev
  cc65 clang clang-format libclang-rt-14-dev dpkg-dev gnupg fonttools python3-brotli xvfb xauth valgrind libx11-dev
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come with a Node.js that isn't Debian's; only ask for it when absent.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [ -x scripts/fetch-fonts.sh ]; then
  scripts/fetch-fonts.sh
fi
