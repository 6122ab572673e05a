# bash completion for pcmhost. The commands, their options and the target-format names
# are read from pcmhost's own --help, so that they never drift from the program. That
# help comes in the user's language; it is read here in the C locale, whose headings
# ("Subcommands:", "Target formats") the patterns look for.

# Words of the help text: the commands under "Subcommands:", or every option name.
_pcmhost_help_words() {
    local program=$1 kind=$2
    shift 2
    LC_ALL=C "$program" "$@" --help 2>/dev/null | awk -v kind="$kind" '
        /^[A-Za-z].*:$/ { section = $0; next }
        kind == "commands" && section == "Subcommands:" && /^  [a-z]/ { print $1; next }
        kind == "options" && /^  -/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) if (names[i] ~ /^-/) print names[i]
        }
        kind == "formats" && section ~ /^Target formats/ && /^  [a-z0-9]/ { print $1 }'
}

# What an option of a command takes, from the type its help line shows: "values a b c"
# for a fixed set ("--bits UINT:{8,16,24,32}"), "number" for a number ("--rate UINT:INT
# in [...]", "--jobs N:INT"), nothing for a flag, "text" otherwise.
_pcmhost_option_takes() {
    local program=$1 option=$2
    shift 2
    LC_ALL=C "$program" "$@" --help 2>/dev/null | awk -v option="$option" '
        /^  -/ {
            n = split($1, names, ",")
            for (i = 1; i <= n; i++) if (names[i] == option) {
                type = $2
                if (type == "" || type == "Excludes:" || type == "Needs:") { exit }
                if (match(type, /\{[^}]*\}/)) {
                    values = substr(type, RSTART + 1, RLENGTH - 2)
                    gsub(/,/, " ", values)
                    print "values " values
                } else if (type ~ /(^|:)U?INT$|^[A-Z]+:U?INT/ || type ~ /^U?INT/) {
                    print "number"
                } else {
                    print "text"
                }
                exit
            }
        }'
}

_pcmhost() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local previous=""
    [ "$COMP_CWORD" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]}
    COMPREPLY=()

    # The command is the first word that is a command name.
    local commands command="" word index
    commands=$(_pcmhost_help_words "$program" commands)
    for ((index = 1; index < COMP_CWORD; index++)); do
        word=${COMP_WORDS[index]}
        if [[ " $(echo $commands) " == *" $word "* ]]; then
            command=$word
            break
        fi
    done

    case $previous in
        -o | --output | --log | --plugin | --junit)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "$(_pcmhost_help_words "$program" formats ${command:-encode})" -- "$cur"))
            return
            ;;
        --only)
            # The names of the checks, as validate --list prints them first on each line.
            COMPREPLY=($(compgen -W "$("$program" validate --list 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
            return
            ;;
        --language)
            # The languages whose catalogues lie beside the program.
            local self folder
            self=$(command -v "$program" 2>/dev/null) || return
            folder="$(dirname "$(readlink -f "$self")")/../share/pcmaudio/catalogues"
            COMPREPLY=($(compgen -W "$(ls "$folder" 2>/dev/null | sed -n 's/\.txt$//p')" -- "$cur"))
            return
            ;;
        -*)
            # An option that takes a value from a fixed set gets those values; one that
            # takes a number gets nothing, since no file name is a good guess.
            local takes
            takes=$(_pcmhost_option_takes "$program" "$previous" ${command:+"$command"})
            case $takes in
                values\ *)
                    COMPREPLY=($(compgen -W "${takes#values }" -- "$cur"))
                    return
                    ;;
                number) return ;;
            esac
            ;;
    esac

    if [ -z "$command" ]; then
        COMPREPLY=($(compgen -W "$commands $(_pcmhost_help_words "$program" options)" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_pcmhost_help_words "$program" options "$command") --language" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -o filenames -F _pcmhost pcmhost
