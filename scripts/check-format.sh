#!/bin/sh
# Project C++ must be as clang-format leaves it; --fix rewrites it so.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build/' || true)
[ -n "$files" ] || exit 0
if [ "${1:-}" = --fix ]; then
  clang-format -i $files
else
  clang-format --dry-run -Werror $files
fi
