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

@test "the manual page fits 80 columns and has the sections a reader looks for" {
    page=$(MANWIDTH=80 man -l "$MANPAGE" 2>/dev/null | col -b)
    wide=$(python3 -c 'import sys; print(sum(len(l) > 80 for l in sys.stdin.read().splitlines()))' <<<"$page")
    [ "$wide" -eq 0 ] || { echo "$wide lines wider than 80 columns"; false; }
    for section in NAME SYNOPSIS DESCRIPTION COMMANDS "JSON OUTPUT" "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
        grep -qx "$section" <<<"$page" || { echo "no section $section"; false; }
    done
    for variable in PCMAUDIO_PLUGIN_PATH LC_MESSAGES TMPDIR; do
        [[ "$page" == *"$variable"* ]] || { echo "ENVIRONMENT lacks $variable"; false; }
    done
    # The JSON fields are there, and no help text sends the reader to an uninstalled file.
    [[ "$page" == *"data_bytes_present"* ]]
    [[ "$page" != *"README"* ]]
}

@test "help is a command, and an unknown command is named with the nearest one" {
    run "$PCMHOST" help
    [ "$status" -eq 0 ]
    [ "$output" = "$("$PCMHOST" --help)" ]
    run "$PCMHOST" help encode
    [ "$status" -eq 0 ]
    [ "$output" = "$("$PCMHOST" encode --help)" ]
    while IFS='|' read -r words expected; do
        # shellcheck disable=SC2086
        run "$PCMHOST" $words
        [ "$status" -eq 2 ] || { echo "$words: status $status"; false; }
        [ "$output" = "$expected" ] || { echo "$words: $output"; false; }
    done <<'CASES'
encod in.wav|pcmhost: unknown command 'encod'; did you mean 'encode'? (see --help)
--language de inof|pcmhost: unbekannter Befehl „inof“; meinten Sie „info“? (siehe --help)
--language=fr inof|pcmhost: commande inconnue « inof » ; vouliez-vous dire « info » ? (voir --help)
help valdiate|pcmhost: unknown command 'valdiate'; did you mean 'validate'? (see --help)
frobnicate|pcmhost: unknown command 'frobnicate' (see --help)
CASES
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

@test "completion offers an option's fixed values, and nothing where it takes a number" {
    [ "$(complete_words pcmhost encode --bits "" | tr '\n' ' ')" = "8 16 24 32 " ]
    [ "$(complete_words pcmhost encode --channels "" | tr '\n' ' ')" = "1 2 " ]
    [ "$(complete_words pcmhost repair --bits 2)" = 24 ]
    touch take1.flac
    for words in "encode --rate" "encode --jobs" "encode --buffer" "validate --strictness" \
                 "validate --seed" "validate --repeat" "repair --rate"; do
        # shellcheck disable=SC2086
        offered=$(complete_words pcmhost $words "")
        [ -z "$offered" ] || { echo "$words offers: $offered"; false; }
    done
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

@test "every text pcmhost marks for translation has a German and a French translation" {
    sources=$(cd "$PCMAUDIO_SOURCE_DIR" && find tools/pcmhost -name '*.cpp' -o -name '*.h' | sort)
    (cd "$PCMAUDIO_SOURCE_DIR" && xgettext --language=C++ --from-code=UTF-8 --keyword=Tr \
        --keyword=TrFormat --keyword=TrMark --keyword=TrPlural:1,2 --keyword=TrContext:1c,2 \
        -o "$BATS_TEST_TMPDIR/pcmhost.pot" $sources)
    grep -q 'msgid "Wrote {1}: {2}"' pcmhost.pot
    for language in de fr; do
        po="$PCMAUDIO_SOURCE_DIR/tools/pcmhost/po/$language.po"
        run msgcmp "$po" pcmhost.pot
        [ "$status" -eq 0 ] || { echo "$language: $output"; false; }
        run msgfmt --check --statistics -o /dev/null "$po"
        [[ "$output" != *untranslated* && "$output" != *fuzzy* ]] || { echo "$language: $output"; false; }
        [ -f "$PCMAUDIO_BUILD_DIR/share/locale/$language/LC_MESSAGES/pcmhost.mo" ]
    done
}
