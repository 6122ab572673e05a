#!/usr/bin/env bash
# Lists the longest functions of the tree, found with Universal Ctags: one line per
# function longer than the limit, longest first, then how many there are. A report for
# people, never a gate: it exits 0 whatever it finds. A long function that is a table
# (a list of cases, a map of values) is fine; anything else that shows up is a
# candidate for splitting.
#
#   FUNCTION_LENGTH_LIMIT  lines above which a function is listed (default 80)
#   usage: scripts/function-lengths.sh [DIR...]   (default PCMAudio host tools gstreamer fuzz bench tests)
set -euo pipefail
cd "$(dirname "$0")/.."

limit=${FUNCTION_LENGTH_LIMIT:-80}
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(PCMAudio host tools gstreamer fuzz bench tests)

if ! ctags --version 2>/dev/null | grep -q "Universal Ctags"; then
  echo "function-lengths: Universal Ctags is not installed (scripts/install-deps.sh)" >&2
  exit 0
fi

# end line, start line, file, scope, name. Ctags names anonymous namespaces and lambdas
# __anon<hex>: the first are left out of the scope, the second shown as (lambda).
report=$(ctags -x --_xformat="%{end} %{line} %F %{scope} %N" --c++-kinds=f --languages=C++ -R "${dirs[@]}" 2>/dev/null |
  awk -v limit="$limit" '
    $1 ~ /^[0-9]+$/ {
      lines = $1 - $2 + 1
      scope = (NF >= 5) ? $4 : ""
      name = (NF >= 5) ? $5 : $4
      gsub(/(^|::)__anon[0-9a-f]+/, "", scope)
      sub(/^::/, "", scope)
      if (name ~ /^__anon[0-9a-f]+$/) name = "(lambda)"
      total++
      if (lines > limit) { printf "%5d  %s:%d  %s%s\n", lines, $3, $2, (scope == "" ? "" : scope "::"), name; over++ }
    }
    END { printf "TOTAL %d %d\n", over + 0, total + 0 }
  ')
grep -v '^TOTAL ' <<<"$report" | sort -rn || true
read -r _ over total < <(grep '^TOTAL ' <<<"$report")
echo "function-lengths: $over of $total functions are longer than $limit lines"
