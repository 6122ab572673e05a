#!/usr/bin/env bats
# README.md's statements, run against the build: its console examples print what it
# shows, its host example is the program that the build compiles, and that program and
# `make demo` write what it says they write.

setup() {
    : "${PCMAUDIO_SOURCE_DIR:?}" "${PCMAUDIO_BUILD_DIR:?}"
    README="$PCMAUDIO_SOURCE_DIR/README.md"
    CHECK="$BATS_TEST_DIRNAME/readme_check.py"
    cd "$BATS_TEST_TMPDIR"
}

# soxi's answer for one field of a file, e.g. soxi_field -r take1.wav.
soxi_field() { soxi "$1" "$2"; }

# The first channel's frequency as sox measures it, rounded to whole Hz (sox's rough
# estimate reads two channels as one signal).
rough_frequency() {
    sox "$1" -n remix 1 stat 2>&1 | awk -F: '/Rough[[:space:]]+frequency/ { printf "%d", $2 + 0.5 }'
}

@test "every console example of README.md prints what README.md shows" {
    run python3 "$CHECK" examples "$README" "$PCMAUDIO_BUILD_DIR"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "README.md's table of target formats is what pcmhost info and encode do" {
    run python3 "$CHECK" formats "$README" "$PCMAUDIO_BUILD_DIR"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "README.md shows the host example as examples/HostExample.cpp has it" {
    run python3 "$CHECK" quotes "$README" "$PCMAUDIO_SOURCE_DIR"
    echo "$output"
    [ "$status" -eq 0 ]
}

@test "the host example encodes one second of a 440 Hz stereo tone that sox reads" {
    run "$PCMAUDIO_BUILD_DIR/bin/host_example" "$PCMAUDIO_BUILD_DIR/lib/PCMAudio.so" take1
    echo "$output"
    [ "$status" -eq 0 ]
    [[ "$output" == *"Audio encoder successfully initialized."* ]]
    [ "$(soxi_field -r take1.wav)" = 48000 ]
    [ "$(soxi_field -c take1.wav)" = 2 ]
    [ "$(soxi_field -b take1.wav)" = 16 ]
    [ "$(soxi_field -s take1.wav)" = 48000 ]
    frequency=$(rough_frequency take1.wav)
    [ "$frequency" -ge 438 ] && [ "$frequency" -le 442 ]
}

@test "the host example fails with the call and its code when the module is not the codec" {
    run "$PCMAUDIO_BUILD_DIR/bin/host_example" /nonexistent/PCMAudio.so take1
    [ "$status" -eq 1 ]
    [ ! -e take1.wav ]
}

@test "make demo writes demo.wav: 2 s of 440 Hz, stereo, 48 kHz, 16-bit" {
    # The demo target's own command, as the Makefile runs it from the source folder.
    recipe=$(awk '/^demo:/ { getline; sub(/^\t/, ""); print; exit }' "$PCMAUDIO_SOURCE_DIR/Makefile")
    [ -n "$recipe" ]
    ln -s "$PCMAUDIO_BUILD_DIR" build
    run bash -c "$recipe"
    echo "$recipe: $output"
    [ "$status" -eq 0 ]
    [ "$(soxi_field -D demo.wav)" = 2.000000 ]
    [ "$(soxi_field -r demo.wav)" = 48000 ]
    [ "$(soxi_field -c demo.wav)" = 2 ]
    [ "$(soxi_field -b demo.wav)" = 16 ]
    frequency=$(rough_frequency demo.wav)
    [ "$frequency" -ge 438 ] && [ "$frequency" -le 442 ]
}

@test "README.md names the stages of .ci/run in their order" {
    # The stage names in .ci/run, against the list that follows the CI marker in README.
    ci=$(sed -n 's/^stage "\(.*\)"$/\1/p' "$PCMAUDIO_SOURCE_DIR/.ci/run" | grep -vx done)
    shown=$(awk '/^<!-- stages of .ci\/run -->/ { listing = 1; next }
                 listing && /^[0-9]+\. / { sub(/^[0-9]+\. /, ""); print; next }
                 listing { exit }' "$README")
    echo "ci:"; echo "$ci"; echo "README:"; echo "$shown"
    [ -n "$shown" ]
    [ "$ci" = "$shown" ]
}

@test "README.md's count of conformance checks is what pcmhost validate --strictness 10 runs" {
    # Under a sanitizer the threaded areas can outrun their deadlines; the plain build
    # holds the figure.
    [ -z "${PCMAUDIO_SANITIZE:-}" ] || skip "checked on the build without sanitizers"
    shown=$(grep -o '`pcmhost validate --strictness 10`: [0-9,]* checks' "$README" | grep -o '[0-9,]* checks' | tr -d ', checks')
    [ -n "$shown" ]
    run bash -c "'$PCMAUDIO_BUILD_DIR/bin/pcmhost' validate --strictness 10 --json | jq '.checks | length'"
    echo "README: $shown, validate: $output"
    [ "$status" -eq 0 ]
    [ "$output" = "$shown" ]
}

@test "the README's recipe for several machines runs through GNU parallel on this one" {
    recipe=$(awk '/^<!-- recipe: several machines -->$/ { s = 1; next }
                  s && /^```sh$/ { inside = 1; next }
                  inside && /^```$/ { exit }
                  inside' "$README")
    [ -n "$recipe" ]
    mkdir takes
    for take in one two three; do
        sox -n -r 44100 -c 2 -b 24 "takes/$take.flac" synth 1 sine 1000
    done
    # The same recipe with this machine as its only host; the output is checked below.
    recipe=${recipe/servers=8\/alice.example,8\/bob.example/servers=:}
    PATH="$PCMAUDIO_BUILD_DIR/bin:$PATH" bash -euo pipefail -c "$recipe" 2>parallel.err ||
        { cat parallel.err; false; }
    [ "$(jq '.files, .written, .failed' results.json | tr '\n' ' ')" = "3 3 0 " ]
    for take in one two three; do
        [ "$(jq -r --arg take "takes/$take.flac" '.results[] | select(.input == $take) | .status' results.json)" = written ]
        [ "$(soxi -r "takes/$take.wav")" = 48000 ] && [ "$(soxi -b "takes/$take.wav")" = 16 ]
        [ -f "takes/$take.flac" ]  # this machine's copy is the original, never cleaned up
    done
}
