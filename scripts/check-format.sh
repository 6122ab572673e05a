#!/usr/bin/env bash
# Checks the tree's layout: the C and C++ sources as clang-format lays them out
# (.clang-format), and every other tracked text file without trailing blanks and with a
# final newline (.editorconfig). Prints what differs and fails; changes nothing.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    lay the C and C++ sources out in place
#
# clang-format 14 is the reference: other versions lay some constructs out differently.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=$(command -v clang-format-14 || true)
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format-14 is missing (scripts/install-deps.sh ci installs it)" >&2
  exit 1
fi

mapfile -t sources < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp')
if [ "${1:-}" = --fix ]; then
  "$clang_format" -i -- "${sources[@]}"
  exit 0
fi

status=0
"$clang_format" --dry-run --Werror -- "${sources[@]}" || status=1

# Files kept byte for byte as they were recorded: fuzz inputs, results, catalogues
# whose trailing blanks are part of what the tests read.
mapfile -t texts < <(git ls-files |
  grep -vE '^(fuzz/corpus|bench/results|host/runtime/catalogues)/' |
  grep -vE '\.(png|jpg|gz|wav|flac)$')
for file in "${texts[@]}"; do
  [ -s "$file" ] || continue
  if grep -nE '[[:blank:]]+$' -- "$file" | head -3 | sed "s|^|$file:|;s|\$| (trailing blank)|" | grep .; then
    status=1
  fi
  if [ "$(tail -c 1 -- "$file" | od -An -tx1 | tr -d ' ')" != 0a ]; then
    echo "$file: no newline at the end"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check-format: the tree is laid out as .clang-format and .editorconfig say"
exit $status
