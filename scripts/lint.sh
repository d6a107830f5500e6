#!/usr/bin/env bash
# The two static checks of the C++ code:
#   1. formatting: every C++ file as .clang-format has it (a few seconds);
#   2. clang-tidy with .clang-tidy over src/ (needs BUILD_DIR's
#      compile_commands.json; about a minute on 8 cores).
#
#   scripts/lint.sh [--format-only] [BUILD_DIR]      (default: build)
#   scripts/lint.sh --fix-format                      rewrites the files
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
  --format-only) mode=format; shift ;;
  --fix-format) mode=fix; shift ;;
esac
build="${1:-build}"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$mode" = fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi

if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/zavo-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/zavo-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  rm -f /tmp/zavo-format.$$
  echo "lint: run scripts/lint.sh --fix-format" >&2
  exit 1
fi
rm -f /tmp/zavo-format.$$
echo "lint: formatting matches .clang-format (${#files[@]} files)"
[ "$mode" = format ] && exit 0

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: no $build/compile_commands.json; configure the build first" >&2
  exit 1
fi
# Clang 14 does not detect Asio's coroutine support by itself.
run-clang-tidy -p "$build" -j "${ZAVO_BUILD_JOBS:-$(nproc)}" -quiet \
  -extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 \
  "$(pwd)/src/" >/tmp/zavo-tidy.$$ 2>&1 || true
if grep -qE '(warning|error): ' /tmp/zavo-tidy.$$; then
  grep -E '(warning|error): ' /tmp/zavo-tidy.$$ | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  rm -f /tmp/zavo-tidy.$$
  exit 1
fi
rm -f /tmp/zavo-tidy.$$
echo "lint: clang-tidy found nothing in src/"
