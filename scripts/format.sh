#!/bin/sh
# Rewrites the product's folders to .clang-format's layout: the fix for what
# scripts/check.sh reports as a format difference.
set -eu
cd "$(dirname "$0")/.."
find agent userhost bus logging win32 -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort | xargs clang-format -i
