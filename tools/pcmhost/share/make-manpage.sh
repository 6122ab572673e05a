#!/usr/bin/env bash
# Writes pcmhost's manual page from its help texts: help2man turns `pcmhost --help`
# and `--version` into the page, each command's own --help becomes a section (laid
# out by help-to-roff.awk, so that man fills it to the reader's width), and the JSON
# fields are taken from the README's "Machine-readable output", their one description.
#   make-manpage.sh PCMHOST README OUTPUT
set -euo pipefail
program=$1
readme=$2
output=$3
here=$(dirname "$0")
# The page is English whatever the builder's locale: pcmhost's help comes in the
# language of LANGUAGE and the locale, so every run here is made in the C locale, as
# help2man makes its own.
export LC_ALL=C
unset LANGUAGE LC_MESSAGES LANG
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# The README's list of JSON fields as roff: a bullet per object kind, `code` in bold.
json_fields() {
    awk '/^### Machine-readable output/ { s = 1; next } s && /^```/ { exit } s' "$readme" |
        sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e 's/`\([^`]*\)`/\\fB\1\\fR/g' \
            -e 's/^\\- /.IP \\(bu 2\n/' -e 's/^  *//' -e 's/^$/.PP/'
}

{
    echo "[COMMANDS]"
    for command in $("$program" --help | awk '/^Subcommands:/ { s = 1; next } s && /^  [a-z]/ { print $1 }'); do
        [ "$command" = help ] && continue
        echo ".SS \"pcmhost $command\""
        "$program" "$command" --help | awk -f "$here/help-to-roff.awk"
    done
    cat <<'TEXT'
.SS "pcmhost help"
.B pcmhost help
[\fICOMMAND\fR] prints the help of the program, or of that command, as
\fB\-\-help\fR does.
[JSON OUTPUT]
.\" Field names are not hyphenated, so that they read as typed.
.nh
TEXT
    json_fields
    cat <<'TEXT'
[EXIT STATUS]
.TP
.B 0
Every file was written (or every check passed).
.TP
.B 1
The codec refused the audio or a call failed, a file could not be read or
written, or a check failed; the message gives the codec's code and its text, or
the operating system's.
.TP
.B 2
The command line was not understood: an unknown command or option, or a value
out of its range.
.TP
.B 128 + N
The job was ended by signal N (130 for SIGINT, 143 for SIGTERM) before its
file was finished; the destination was left as it was.
[ENVIRONMENT]
.TP
.B PCMAUDIO_PLUGIN_PATH
colon\-separated directories searched for PCMAudio.so before the plug\-in directory.
.TP
.B LC_ALL, LC_MESSAGES, LANG
the first that is set and not empty names the language of the codec's texts and
of pcmhost's own when \-\-language is not given.
.TP
.B LANGUAGE
a colon\-separated list of languages tried before the locale's, as gettext does:
only when the locale is not C.
.TP
.B TMPDIR
the folder of the temporary file through which a WAV for standard output, a FIFO
or a device passes (default /tmp); it needs room for the whole file only when the
length is not known in advance (an input from a pipe).
[FILES]
.TP
.I ../share/locale/LANGUAGE/LC_MESSAGES/pcmhost.mo
beside the program's folder: pcmhost's own texts in that language (gettext).
.TP
.I ../share/pcmaudio/catalogues/LANGUAGE.txt
beside the program's folder: the texts of the codec in that language, one
"key=text" line each; \-\-language or the locale picks the file.
.TP
.I ../lib/MULTIARCH/pcmaudio/PCMAudio.so
beside the program's folder (../lib/x86_64\-linux\-gnu/pcmaudio on amd64): the
plug\-in directory, where the codec module is looked for after the directories of
PCMAUDIO_PLUGIN_PATH, unless \-\-plugin names a module; in a build tree the
module in ../lib beside the program's folder.
[EXAMPLES]
.TP
.B pcmhost encode
writes demo.wav, two seconds of a 440 Hz tone.
.TP
.B pcmhost encode take.flac \-\-format dvd \-\-fit
writes take.wav, resampled, dithered and mixed as needed to fit DVD.
.TP
.B pcmhost encode \-\-raw \-\-rate 44100 \-\-bits 24 \-\-channels 1 take.raw \-o take.wav
wraps headerless PCM in a WAV file.
.TP
.B pcmhost encode *.flac \-\-output\-dir wav \-j 4
encodes many files at once, four at a time.
.TP
.B pcmhost info take.wav
shows what the file holds and whether its header agrees with its length.
.TP
.B pcmhost info \-\-format dvd
shows the codec's settings for DVD.
.TP
.B pcmhost repair take.wav \-\-rate 48000 \-\-bits 16 \-\-channels 2
writes the header of a file left by a session that never ended.
.TP
.B pcmhost validate \-\-strictness 10 \-\-junit report.xml
checks a codec module and writes a JUnit report.
[SEE ALSO]
.BR sox (1),
.BR soxi (1)
TEXT
} > "$include"

help2man --no-info --no-discard-stderr \
    --name "reference host for the PCM Audio codec plug-in" \
    --include "$include" --output "$output" "$program"
