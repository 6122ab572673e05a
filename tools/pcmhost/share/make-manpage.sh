#!/usr/bin/env bash
# Writes pcmhost's manual page from its help texts: help2man turns `pcmhost --help`
# and `--version` into the page, and each command's own --help becomes a section.
#   make-manpage.sh PCMHOST OUTPUT
set -euo pipefail
program=$1
output=$2
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# Help text as roff that keeps its layout: backslashes escaped, and a line that
# starts with a dot or an apostrophe protected from being read as a request.
as_roff() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }

{
    echo "[COMMANDS]"
    for command in $("$program" --help | awk '/^Subcommands:/ { s = 1; next } s && /^  [a-z]/ { print $1 }'); do
        echo ".SS \"pcmhost $command\""
        echo ".nf"
        "$program" "$command" --help | as_roff
        echo ".fi"
    done
    cat <<'TEXT'
[FILES]
.TP
.I ../share/pcmaudio/catalogues/LANGUAGE.txt
beside the program's folder: the texts of the codec in that language, one
"key=text" line each; --language or the locale picks the file.
.TP
.I ../lib/MULTIARCH/pcmaudio/PCMAudio.so
beside the program's folder (../lib/x86_64-linux-gnu/pcmaudio on amd64): the
plug-in directory, where the codec module is looked for after the directories of
PCMAUDIO_PLUGIN_PATH, unless --plugin names a module; in a build tree the
module in ../lib beside the program's folder.
[ENVIRONMENT]
.TP
.B PCMAUDIO_PLUGIN_PATH
colon-separated directories searched for PCMAudio.so before the plug-in directory.
.TP
.B LC_ALL, LC_MESSAGES, LANG
the first that is set and not empty names the language of the codec's texts when
--language is not given.
[SEE ALSO]
.BR sox (1),
.BR soxi (1)
TEXT
} > "$include"

help2man --no-info --no-discard-stderr \
    --name "reference host for the PCM Audio codec plug-in" \
    --include "$include" --output "$output" "$program"
