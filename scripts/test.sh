#!/usr/bin/env bash
# Installs what is missing, builds the application with its tests and the
# end-to-end test variant, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DZAVO_BUILD_TESTS=ON
cmake --build build -j "$jobs"
./scripts/build-e2e-variant.sh
(cd web && npm test --if-present)
ctest --test-dir build --output-on-failure -j 4 "$@"
