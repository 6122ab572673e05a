#!/usr/bin/env bash
# The plug-in search path of pcmhost: --plugin before PCMAUDIO_PLUGIN_PATH
# (colon-separated, empty and missing entries passed over) before the directories
# beside the program; and one clear line when no directory has the module.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-plugin-path.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
module_line() { grep '^Module:' | sed 's/^Module: *//'; }

# A second module under the same file name: the conformance check's wrong codec.
mkdir -p "$work/plugins" "$work/other" "$work/bin"
cp "$build/lib/e2e_wrong_fourcc.so" "$work/plugins/PCMAudio.so"
cp "$build/lib/PCMAudio.so" "$work/other/PCMAudio.so"
pcmhost=$build/bin/pcmhost

found=$("$pcmhost" info | module_line)
[ "$found" = "$(cd "$build/lib" && pwd -P)/PCMAudio.so" ] || fail "without a search path: $found"

found=$(PCMAUDIO_PLUGIN_PATH="$work/missing::$work/plugins:$work/other" "$pcmhost" info | module_line)
[ "$found" = "$work/plugins/PCMAudio.so" ] || fail "the search path's first module is not taken: $found"

found=$(PCMAUDIO_PLUGIN_PATH="$work/plugins" "$pcmhost" info --plugin "$work/other/PCMAudio.so" | module_line)
[ "$found" = "$work/other/PCMAudio.so" ] || fail "--plugin does not come first: $found"

# A program with no module beside it and none on the search path.
cp "$pcmhost" "$work/bin/pcmhost"
set +e
err=$(LD_LIBRARY_PATH="$build/lib" PCMAUDIO_PLUGIN_PATH="$work/missing" "$work/bin/pcmhost" info 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status without a module"
grep -q "^pcmhost: no PCMAudio.so in the plug-in search path $work/missing:" <<<"$err" ||
  fail "no line names the searched directories: $err"
echo "plug-in search path: --plugin, PCMAUDIO_PLUGIN_PATH, then beside the program"
