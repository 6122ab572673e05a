#!/usr/bin/env bats
# pcmhost's manual page renders with man and holds every command's help; the bash
# completion offers the commands, each command's options, the target formats and the
# shipped languages; the help comes in the chosen language, and the page and the
# completion stay as they are in any locale.

setup() {
    : "${PCMAUDIO_BUILD_DIR:?}" "${PCMAUDIO_MANDIR:?}" "${PCMAUDIO_DATADIR:?}"
    PCMHOST="$PCMAUDIO_BUILD_DIR/bin/pcmhost"
    MANPAGE="$PCMAUDIO_BUILD_DIR/$PCMAUDIO_MANDIR/man1/pcmhost.1"
    COMPLETION="$PCMAUDIO_BUILD_DIR/$PCMAUDIO_DATADIR/bash-completion/completions/pcmhost"
    # The help is English unless a test names a language: the tester's locale is not.
    unset LC_ALL LC_MESSAGES LANGUAGE
    export LANG=C.UTF-8
    cd "$BATS_TEST_TMPDIR"
}

# The help of the program (no COMMAND) or of COMMAND, in the language of the locale
# assignments given ("LANG=de_DE.UTF-8 LANGUAGE=fr").
help_in() {
    local assignments=$1 command=$2
    # shellcheck disable=SC2086
    env $assignments "$PCMHOST" $command --help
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
inof --language de|pcmhost: unbekannter Befehl „inof“; meinten Sie „info“? (siehe --help)
help valdiate|pcmhost: unknown command 'valdiate'; did you mean 'validate'? (see --help)
frobnicate|pcmhost: unknown command 'frobnicate' (see --help)
CASES
}

@test "the help comes in the language chosen as for every other text" {
    # The locale assignments, the command line, and a line its output holds.
    while IFS='|' read -r assignments words expected; do
        # shellcheck disable=SC2086
        output=$(env $assignments "$PCMHOST" $words 2>&1) || true
        grep -qxF -- "$expected" <<<"$output" || { echo "$assignments $words: $output"; false; }
    done <<'CASES'
|--help --language de|Aufruf: pcmhost [OPTIONEN] BEFEHL
|--help --language de|  -h,--help                   Diese Hilfe zeigen und beenden
|--help --language de|Befehle:
|--language=fr help|Utilisation : pcmhost [OPTIONS] COMMANDE
|encode --help --language fr|  --raw                       Lire INPUT comme du PCM sans en-tête
LANG=en_US.UTF-8 LANGUAGE=fr|encode --help|Utilisation : pcmhost encode [OPTIONS] [INPUT...]
LANG=en_US.UTF-8 LANGUAGE=fr|encode --help|Formats cibles (--format NOM ou NUMÉRO) :
LANG=en_US.UTF-8 LANGUAGE=fr|encode --help|  -q,--quiet Exclut : --verbose
LANG=de_DE.UTF-8|help repair|  FILE TEXT ERFORDERLICH      Eine Datei, deren erste 44 Bytes noch null sind, oder deren Header intakt ist, aber mehr (oder weniger) Bytes beschreibt, als die Datei enthält
LC_MESSAGES=fr_FR.UTF-8 LANG=de_DE.UTF-8|info --help|Arguments :
LC_ALL=de_DE.UTF-8 LANG=fr_FR.UTF-8|validate --help|AUSGELASSEN <Name>: <warum sie nicht möglich war>, zuletzt „N bestanden,
LANG=fr_FR.UTF-8|encode --help --language de|Aufruf: pcmhost encode [OPTIONEN] [INPUT...]
LANG=C LANGUAGE=de|encode --help|Usage: pcmhost encode [OPTIONS] [INPUT...]
LANG=de_DE.UTF-8|encod in.wav|pcmhost: unbekannter Befehl „encod“; meinten Sie „encode“? (siehe --help)
LANG=fr_FR.UTF-8|encode --frob|pcmhost: Cet argument n’était pas attendu : --frob (voir --help)
|encode -o --language de --help|Usage: pcmhost encode [OPTIONS] [INPUT...]
CASES
    # help COMMAND is COMMAND --help in every language.
    [ "$("$PCMHOST" --language de help encode)" = "$("$PCMHOST" encode --help --language de)" ]
    [ "$("$PCMHOST" help --language fr)" = "$("$PCMHOST" --language fr --help)" ]
}

@test "the German and French help keep within 80 columns what English does, and translate every text" {
    for command in "" encode info repair validate help; do
        help_in "" "$command" >en.txt
        for language in de fr; do
            help_in "LANG=en_US.UTF-8 LANGUAGE=$language" "$command" >translated.txt
            help_in "LANG=${language}_${language^^}.UTF-8" "$command" | cmp - translated.txt
            run python3 - en.txt translated.txt <<'CHECK'
import re, sys
english, translated = (open(name, encoding="utf-8").read().split("\n") for name in sys.argv[1:])
if len(english) != len(translated):
    sys.exit(f"{len(translated)} lines instead of English's {len(english)}")
# Words, not option names, value names or the formats' own names in the table's rows.
table_row = re.compile(r"^  \S+ +\d+  \S")
def has_words(line):
    return not table_row.match(line) and re.search(r"[a-z]{3}", re.sub(r"-\S*", "", line))
for number, (ours, theirs) in enumerate(zip(english, translated), 1):
    if len(ours) <= 80 < len(theirs):
        sys.exit(f"line {number} is {len(theirs)} columns wide: {theirs}")
    if has_words(ours) and ours == theirs:
        sys.exit(f"line {number} is still English: {ours}")
CHECK
            [ "$status" -eq 0 ] || { echo "pcmhost $command --help, $language: $output"; false; }
        done
    done
}

@test "the manual page and the completion stay English in a German or French locale" {
    LANG=de_DE.UTF-8 LANGUAGE=de:fr "$PCMAUDIO_SOURCE_DIR/tools/pcmhost/share/make-manpage.sh" \
        "$PCMHOST" "$PCMAUDIO_SOURCE_DIR/README.md" german.1
    # The same page as the build's but for the date in its title line.
    diff <(grep -v '^\.TH ' "$MANPAGE") <(grep -v '^\.TH ' german.1)
    page=$(MANWIDTH=200 man -l german.1 2>/dev/null | col -b)
    [[ "$page" == *"Usage: pcmhost encode [OPTIONS]"* && "$page" != *Aufruf* ]]
    touch take1.flac
    for words in "pcmhost ''" "pcmhost encode --" "pcmhost info --format mpeg2" \
                 "pcmhost encode --bits ''" "pcmhost encode --rate ''" "pcmhost repair --force --"; do
        eval "set -- $words"
        english=$(complete_words "$@")
        for locale in "LANG=de_DE.UTF-8 LANGUAGE=de" "LC_ALL=fr_FR.UTF-8"; do
            # shellcheck disable=SC2086
            offered=$(export $locale; complete_words "$@")
            [ "$offered" = "$english" ] || { echo "$locale $words: $offered"; false; }
        done
        [ -n "$english" ] || [ "$words" = "pcmhost encode --rate ''" ] || { echo "$words: nothing"; false; }
    done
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
