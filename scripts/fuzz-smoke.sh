#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each for a short while, starting from its seed corpus in fuzz/corpus.
# A crash, a sanitizer report or a failed property stops the script with a
# non-zero status and leaves the input under BUILD_DIR/fuzz-artifacts.
#
#   scripts/fuzz-smoke.sh [SECONDS_PER_TARGET]    (default 20)
#   ZAVO_FUZZ_BUILD_DIR=...  build directory (default build-fuzz)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${ZAVO_FUZZ_BUILD_DIR:-$root/build-fuzz}")"
seconds="${1:-20}"
targets=(settings_load settings_command journal_load attempts_load bridge_message system_listing)

cmake -S "$root" -B "$out" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZAVO_FUZZ=ON -DZAVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "${ZAVO_BUILD_JOBS:-4}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$out/fuzz-artifacts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  # The run grows its own copy of the corpus; the seeds in the tree stay as they are.
  mkdir -p "$work/$target"
  cp "$root/fuzz/corpus/$target"/* "$work/$target/"
  echo "fuzz-smoke: $target for ${seconds} s"
  "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/fuzz-artifacts/$target-" "$work/$target" 2>"$work/$target.log" \
    || { tail -n 60 "$work/$target.log"; echo "fuzz-smoke: $target failed"; exit 1; }
  grep -E "^stat::number_of_executed_units|^Done" "$work/$target.log" || true
done
echo "fuzz-smoke: ${#targets[@]} targets ran ${seconds} s each without a crash or sanitizer report"
