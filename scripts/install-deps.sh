#!/usr/bin/env bash
# Brings every Debian and npm package the build, the tests and the screenshot
# tooling need onto a fresh Debian 12 machine. Safe to run again: apt and npm
# skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential patch cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format clang-tidy
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libasio-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsodium-dev libarchive-dev libpng-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ca-certificates openssl python3 nodejs librsvg2-bin
  xvfb xauth openbox dbus dbus-x11 x11-utils x11-apps xdotool imagemagick
  iproute2 util-linux xdg-utils cups-client cups-bsd cups-daemon
  minisign policykit-1
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # cups-daemon is here for the tests' private print services only: the
  # machine's own service must not start from the install.
  no_starts=/usr/sbin/policy-rc.d
  if [ ! -e "$no_starts" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$no_starts" && chmod 755 "$no_starts"
    trap 'rm -f "$no_starts"' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
# Our patches of npm packages (web/patches/): npm ci applies them (postinstall);
# this covers a node_modules installed before a patch was added.
node web/patches/apply.mjs
