#!/usr/bin/env bash
# Installs what is missing, builds and starts ZAVO CRM. Without a display it
# starts the application under Xvfb and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DZAVO_BUILD_TESTS=OFF
cmake --build build
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/zavo-crm
fi
echo "No display found: starting ZAVO CRM under Xvfb."
exec ./scripts/run-headless.sh ./build/zavo-crm
