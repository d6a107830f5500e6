#!/usr/bin/env bash
# Installs what is missing, builds the application with its tests and the
# end-to-end test variant, and runs every test; then the unit tests again
# in a Debug build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DZAVO_BUILD_TESTS=ON
cmake --build build -j "$jobs"
# Formatting and clang-tidy, before anything slow.
ZAVO_BUILD_JOBS="$jobs" ./scripts/lint.sh build
ZAVO_BUILD_JOBS="$jobs" ./scripts/build-e2e-variant.sh
(cd web && npm test --if-present)
# The readers of outside bytes under libFuzzer, a short while each.
ZAVO_BUILD_JOBS="$jobs" ./scripts/fuzz-smoke.sh 15
ctest --test-dir build --output-on-failure -j 4 "$@"
# The unit tests once more in a Debug build, where assertions hold: the
# check that no runtime worker blocks on the main loop lives only there.
cmake -S . -B build-debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZAVO_BUILD_TESTS=ON
cmake --build build-debug -j "$jobs" --target zavo_unit_tests
ctest --test-dir build-debug --output-on-failure -j 4 -LE "cups|e2e|net|slow" -E "_NOT_BUILT$"
