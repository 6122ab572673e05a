#!/usr/bin/env bats
# scripts/check-format.sh in a repository of its own: a tree laid out as .clang-format
# says passes; a source laid out otherwise, a trailing blank or a missing final newline
# fails and is named; --fix lays the source out so that the check passes.

setup() {
    : "${PCMAUDIO_SOURCE_DIR:?}"
    repo=$BATS_TEST_TMPDIR/repo
    mkdir -p "$repo/scripts" "$repo/src"
    cp "$PCMAUDIO_SOURCE_DIR/scripts/check-format.sh" "$repo/scripts/"
    cp "$PCMAUDIO_SOURCE_DIR/.clang-format" "$repo/"
    printf 'int Twice(int value) { return value * 2; }\n' >"$repo/src/Twice.cpp"
    printf '# Notes\n\nNothing trails.\n' >"$repo/NOTES.md"
    git -C "$repo" init -q
    git -C "$repo" add -A
}

check() { run "$repo/scripts/check-format.sh" "$@"; }

@test "a tree laid out as .clang-format says passes" {
    check
    [ "$status" -eq 0 ]
}

@test "a source laid out otherwise fails and is named; --fix lays it out" {
    printf 'int Twice(int value)\n{\n  return value*2;\n}\n' >"$repo/src/Twice.cpp"
    check
    [ "$status" -ne 0 ]
    [[ "$output" == *"src/Twice.cpp"* ]]
    check --fix
    [ "$status" -eq 0 ]
    [ "$(cat "$repo/src/Twice.cpp")" = "int Twice(int value) { return value * 2; }" ]
    check
    [ "$status" -eq 0 ]
}

@test "a trailing blank and a missing final newline fail, each naming its file" {
    printf '# Notes \n' >"$repo/NOTES.md"
    printf 'no newline' >"$repo/LAST.txt"
    git -C "$repo" add -A
    check
    [ "$status" -ne 0 ]
    [[ "$output" == *"NOTES.md:1:"*"(trailing blank)"* ]]
    [[ "$output" == *"LAST.txt: no newline at the end"* ]]
}
