#!/usr/bin/env bats
# pcmhost's manual page renders with man and holds every command's help; the bash
# completion offers the commands, each command's options, the target formats and the
# shipped languages.

setup() {
    : "${PCMAUDIO_BUILD_DIR:?}" "${PCMAUDIO_MANDIR:?}" "${PCMAUDIO_DATADIR:?}"
    PCMHOST="$PCMAUDIO_BUILD_DIR/bin/pcmhost"
    MANPAGE="$PCMAUDIO_BUILD_DIR/$PCMAUDIO_MANDIR/man1/pcmhost.1"
    COMPLETION="$PCMAUDIO_BUILD_DIR/$PCMAUDIO_DATADIR/bash-completion/completions/pcmhost"
    cd "$BATS_TEST_TMPDIR"
}

# What the completion offers for a command line whose last word is being completed.
complete_words() {
    bash -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _pcmhost
        printf "%s\n" "${COMPREPLY[@]}"' completion "$COMPLETION" "$PCMHOST" "$@"
}

# Every option name that `pcmhost COMMAND --help` lists.
help_options() {
    "$PCMHOST" "$@" --help | awk '/^  -/ { n = split($1, a, ","); for (i = 1; i <= n; i++) if (a[i] ~ /^-/) print a[i] }'
}

@test "the manual page renders with man -l, without warnings" {
    run bash -c "MANWIDTH=80 man --warnings -l '$MANPAGE' 2>&1 >/dev/null"
    echo "$output"
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "the manual page holds the version, every command's help and the files it reads" {
    page=$(MANWIDTH=200 man -l "$MANPAGE" 2>/dev/null | col -b)
    version=$("$PCMHOST" --version)
    [[ "$page" == *"${version#pcmhost }"* ]]
    for command in info encode repair validate; do
        [[ "$page" == *"pcmhost $command"* ]] || { echo "no section for $command"; false; }
        usage=$("$PCMHOST" "$command" --help | grep '^Usage:')
        [[ "$page" == *"$usage"* ]] || { echo "no usage line of $command: $usage"; false; }
        for option in $(help_options "$command"); do
            [[ "$page" == *"$option"* ]] || { echo "$command's $option is missing"; false; }
        done
    done
    [[ "$page" == *"share/pcmaudio/catalogues"* ]]
    [[ "$page" == *"LC_MESSAGES"* ]]
}

@test "pcmhost --version names the program and the project's version" {
    run "$PCMHOST" --version
    [ "$status" -eq 0 ]
    [[ "$output" =~ ^pcmhost\ [0-9]+\.[0-9]+ ]]
}

@test "completion offers the commands first, then each command's own options" {
    run complete_words pcmhost ""
    for command in info encode repair validate; do
        grep -qx "$command" <<<"$output" || { echo "no $command in: $output"; false; }
    done
    for command in info encode repair validate; do
        offered=$(complete_words pcmhost "$command" --)
        for option in $(help_options "$command"); do
            [[ $option == --* ]] || continue
            grep -qx -- "$option" <<<"$offered" || { echo "$command lacks $option: $offered"; false; }
        done
    done
    offered=$(complete_words pcmhost encode --f)
    grep -qx -- "--format" <<<"$offered"
    ! grep -qx -- "--raw" <<<"$offered"
}

@test "completion offers target-format names after --format and languages after --language" {
    offered=$(complete_words pcmhost encode --format d)
    [ "$offered" = dvd ]
    offered=$(complete_words pcmhost info --format mpeg2)
    grep -qx mpeg2-bd <<<"$offered"
    offered=$(complete_words pcmhost --language "")
    grep -qx de <<<"$offered" && grep -qx fr <<<"$offered"
}

@test "completion offers the names of the checks after validate --only" {
    offered=$(complete_words pcmhost validate --only refusals.vcd.)
    [ "$(sort <<<"$offered" | tr '\n' ' ')" = "refusals.vcd.channels refusals.vcd.rate refusals.vcd.size refusals.vcd.without-log-sink " ]
}

@test "completion offers files for paths" {
    touch take1.flac take2.flac
    offered=$(complete_words pcmhost encode take)
    [ "$(sort <<<"$offered" | tr '\n' ' ')" = "take1.flac take2.flac " ]
    offered=$(complete_words pcmhost encode -o take1)
    [ "$offered" = take1.flac ]
}
