# Turns a command's CLI11 help text into man(7) markup that man fills to the reader's
# width: each option or positional becomes a tagged paragraph, the section headings
# ("Options:") bold lines, an indented table (the target formats) stays as laid out,
# and other text becomes filled paragraphs. Hyphens are escaped so that option names
# render as the ASCII hyphen-minus a reader types.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    sub(/^[.']/, "\\\\\\&&", text)
    return text
}
function close_table() { if (in_table) { print ".fi"; in_table = 0 } }
# An item's line waits for the next one: CLI11 puts the description beside a name that
# fits its column, and on the following lines, indented to that column, when it does not.
function flush_item(continued,    tag, text) {
    if (pending == "") return
    tag = substr(pending, 3); text = ""
    if (!continued && length(pending) > name_column && substr(pending, name_column, 1) == " ") {
        tag = substr(pending, 3, name_column - 2); text = substr(pending, name_column + 1)
    }
    sub(/ +$/, "", tag)
    print ".TP"; print "\\fB" roff(tag) "\\fR"
    if (text != "") print roff(text)
    pending = ""
}
BEGIN { name_column = 30 }
items && /^                              [^ ]/ {
    flush_item(1)
    sub(/^ +/, ""); print roff($0); next
}
{ flush_item(0) }
/^$/ { close_table(); paragraph = 1; next }
/^Usage: / { close_table(); print ".PP"; print roff($0); paragraph = 1; next }
/^[A-Z][^:]*:$/ {
    close_table()
    print ".PP"; print "\\fB" roff($0) "\\fR"
    items = ($0 == "Options:" || $0 == "Positionals:" || $0 == "Subcommands:")
    paragraph = 0
    next
}
items && /^  [^ ]/ { pending = $0; next }
# An indented line outside the items: part of a table kept as it is laid out.
/^  [^ ]/ {
    if (!in_table) { print ".PP"; print ".nf"; in_table = 1 }
    print roff($0); next
}
{
    close_table()
    if (paragraph || NR == 1) { print ".PP"; paragraph = 0 }
    print roff($0)
}
END { flush_item(0); close_table() }
