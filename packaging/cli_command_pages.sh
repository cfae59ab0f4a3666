#!/usr/bin/env bash
# Writes a help2man include file with a COMMANDS section for brellan-cli(1): one subsection per
# command, made from the program's own `brellan-cli COMMAND --help`, so that the man page lists
# every command's arguments and options as the program itself states them. The commands are those
# of the "Subcommands:" block of `brellan-cli --help`.
# Arguments: the brellan-cli program, the include file to write.
set -euo pipefail
cli=$1
out=$2

# The page is the program's help in the C locale, whatever the builder's.
export LC_ALL=C

commands=$("$cli" --help | awk '
    /^Subcommands:/ { listing = 1; next }
    listing && /^[^ ]/ { listing = 0 }
    listing && /^  [a-z][a-z0-9-]*( |$)/ { print $1 }')
if [ -z "$commands" ]; then
    echo "$0: $cli --help lists no subcommands" >&2
    exit 1
fi

# Turns one command's CLI11 help into roff. Lines before "Usage:" describe the command; "Usage:"
# gives the subsection heading; a heading such as "Options:" opens a list of entries (tag at column 2, its text
# at the column that the continuation lines share, or on the lines below a tag too long for it);
# other unindented lines are paragraphs of their own.
to_roff() {
    awk '
    function escape(s) {
        gsub(/\\/, "\\\\e", s)
        gsub(/-/, "\\\\-", s)
        return s
    }
    # A line may not start with a control character, nor with what help2man reads as the start of
    # a section ("[") or of a pattern ("/") of an include file.
    function line(s) {
        if (s ~ /^[.\047[\/]/)
            s = "\\&" s
        print s
    }
    # Option names bold, their argument and constraints roman.
    function tag(s,    words, n, i, w, r) {
        n = split(s, words, " ")
        r = ""
        for (i = 1; i <= n; i++) {
            w = escape(words[i])
            if (words[i] ~ /^--?[A-Za-z0-9]/)
                w = "\\fB" w "\\fR"
            gsub(/,\\fR\\-/, "\\\\fR,\\\\fB\\\\-", w)
            r = r (i > 1 ? " " : "") w
        }
        return r
    }
    function trim(s) {
        sub(/^ +/, "", s)
        sub(/ +$/, "", s)
        return s
    }
    { text[NR] = $0 }
    # The column of the entries texts: the indent of their continuation lines.
    /^          +[^ ]/ && !column { match($0, /^ +/); column = RLENGTH }
    END {
        if (!column)
            column = 30
        state = "description"
        for (i = 1; i <= NR; i++) {
            s = text[i]
            if (s ~ /^Usage: /) {
                sub(/^Usage: +/, "", s)
                print ".SS \"" escape(s) "\""
                for (d = 1; d <= ndescription; d++)
                    line(escape(description[d]))
                state = "text"
                continue
            }
            if (state == "description") {
                if (s != "")
                    description[++ndescription] = s
                continue
            }
            if (s == "") {
                new_paragraph = 1
                continue
            }
            if (s ~ /^[A-Z][A-Za-z ]*:$/) {
                state = "entries"
                positionals = (s == "Positionals:")
                continue
            }
            if (state == "entries" && (s ~ /^ [^ ]/ || s ~ /^  [^ ]/ || s ~ /^   [^ ]/)) {
                # A tag as long as the column has its text on the next line. One blank before the
                # column ends a tag one short of it, two blanks or more any shorter tag.
                inline = length(s) > column && substr(s, column, 1) == " " && substr(s, column + 1, 1) != " "
                if (inline && text[i + 1] ~ /^          +[^ ]/)
                    inline = substr(s, column - 1, 1) == " "
                if (inline) {
                    name = trim(substr(s, 1, column))
                    body = trim(substr(s, column + 1))
                } else {
                    name = trim(s)
                    body = ""
                }
                # Every command has -h,--help; the page leaves it out.
                skip = (name == "-h,--help")
                if (!skip) {
                    print ".TP"
                    # A positional argument: its name italic, its type roman.
                    if (positionals && match(name, / /))
                        line("\\fI" escape(substr(name, 1, RSTART - 1)) "\\fR" escape(substr(name, RSTART)))
                    else if (positionals)
                        line("\\fI" escape(name) "\\fR")
                    else
                        line(tag(name))
                    if (body != "")
                        line(escape(body))
                }
                new_paragraph = 1
                continue
            }
            if (state == "entries" && s ~ /^          +[^ ]/) {
                if (!skip)
                    line(escape(trim(s)))
                continue
            }
            state = "text"
            if (new_paragraph)
                print ".PP"
            line(escape(trim(s)))
            new_paragraph = 0
        }
    }'
}

{
    echo "[COMMANDS]"
    for command in $commands; do
        help=$("$cli" "$command" --help)
        [[ $help == *"Usage: "* ]] || {
            echo "$0: $cli $command --help printed no usage line" >&2
            exit 1
        }
        to_roff <<<"$help"
    done
} >"$out.new"
mv "$out.new" "$out"
