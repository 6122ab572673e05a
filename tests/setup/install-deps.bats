#!/usr/bin/env bats
# scripts/install-deps.sh with stand-ins for id, dpkg-query, sudo and apt-get on a PATH
# that holds nothing else but the shell tools the script uses: which packages each
# purpose asks for, one line on the terminal with apt's output in the log,
# DEBIAN_FRONTEND through sudo, and one line that says what to run without a working
# sudo.

setup() {
    : "${PCMAUDIO_SOURCE_DIR:?}"
    repo=$BATS_TEST_TMPDIR/repo
    mkdir -p "$repo/scripts" "$BATS_TEST_TMPDIR/bin"
    cp "$PCMAUDIO_SOURCE_DIR/scripts/install-deps.sh" "$repo/scripts/"
    for tool in bash env dirname grep sort mkdir tail cat; do
        ln -s "$(command -v "$tool")" "$BATS_TEST_TMPDIR/bin/$tool"
    done
    stub id 'case $1 in -u) echo "$FAKE_UID" ;; -un) echo builder ;; esac'
    # Every package is installed but those of FAKE_MISSING.
    stub dpkg-query 'for p in $FAKE_MISSING; do [ "$p" = "${@: -1}" ] && exit 1; done; printf "install ok installed"'
    # Records how it was called and with which DEBIAN_FRONTEND, and talks like apt.
    stub apt-get 'echo "${DEBIAN_FRONTEND:-unset} $*" >>"$CALLS"; echo "Reading package lists..."; echo "Setting up"; exit "${FAKE_APT_STATUS:-0}"'
    export CALLS=$BATS_TEST_TMPDIR/apt-calls FAKE_UID=0 FAKE_MISSING=""
}

# The script with nothing on its PATH but the stand-ins and the tools linked above.
deps() { PATH=$BATS_TEST_TMPDIR/bin "$repo/scripts/install-deps.sh" "$@"; }

stub() {
    printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$BATS_TEST_TMPDIR/bin/$1"
    chmod +x "$BATS_TEST_TMPDIR/bin/$1"
}

# sudo as it behaves by default: the command runs with a reset environment.
working_sudo() {
    stub sudo '[ "$1" = -n ] && exit 0; [ "$1" = -v ] && exit 0; exec /usr/bin/env -i PATH="$PATH" CALLS="$CALLS" "$@"'
}

install_lines() { grep -o ' install -y --no-install-recommends .*' "$CALLS" | sed 's/^ install -y --no-install-recommends //'; }

@test "nothing missing: silent, and apt is not called" {
    run deps ci
    [ "$status" -eq 0 ]
    [ -z "$output" ]
    [ ! -e "$CALLS" ]
}

@test "each purpose asks for its own list, build always included" {
    export FAKE_MISSING="cmake libgtest-dev ffmpeg lintian file libgstreamer1.0-dev gstreamer1.0-tools"
    while IFS='|' read -r purposes expected; do
        rm -f "$CALLS"
        # shellcheck disable=SC2086
        run deps $purposes </dev/null
        [ "$status" -eq 0 ] || { echo "$purposes: $output"; false; }
        [ "$(install_lines)" = "${expected//,/ }" ] || { echo "$purposes: asked for [$(install_lines)], not [${expected//,/ }]"; false; }
    done <<'CASES'
build|cmake
gstreamer|cmake,gstreamer1.0-tools,libgstreamer1.0-dev
test|cmake,ffmpeg,gstreamer1.0-tools,libgstreamer1.0-dev,libgtest-dev
bench|cmake,ffmpeg,gstreamer1.0-tools,libgstreamer1.0-dev
package|cmake,file,libgstreamer1.0-dev
ci|cmake,ffmpeg,file,gstreamer1.0-tools,libgstreamer1.0-dev,libgtest-dev,lintian
test bench|cmake,ffmpeg,gstreamer1.0-tools,libgstreamer1.0-dev,libgtest-dev
CASES
}

@test "as root: one line on the terminal, apt's output in the log, non-interactive apt" {
    export FAKE_MISSING="cmake"
    run deps
    [ "$status" -eq 0 ]
    [ "${#lines[@]}" -eq 1 ]
    [[ "$output" == *"installing 1 packages for build (cmake)... done (apt's log: build/install-deps.log)" ]]
    grep -q "Reading package lists" "$repo/build/install-deps.log"
    [ "$(cat "$CALLS")" = "noninteractive -o DPkg::Lock::Timeout=600 update
noninteractive -o DPkg::Lock::Timeout=600 install -y --no-install-recommends cmake" ]
}

@test "through sudo: DEBIAN_FRONTEND still reaches apt" {
    export FAKE_UID=1000 FAKE_MISSING="cmake"
    working_sudo
    run deps
    [ "$status" -eq 0 ]
    [ "$(cut -d' ' -f1 "$CALLS" | sort -u)" = noninteractive ]
}

@test "not root and no working sudo: one line that says what to run" {
    export FAKE_UID=1000 FAKE_MISSING="cmake libgtest-dev"
    expected="install-deps: missing packages and no working sudo for builder; as root run: apt-get install -y --no-install-recommends cmake libgtest-dev"
    for sudo in none refusing; do
        [ "$sudo" = refusing ] && stub sudo 'echo "sudo: a password is required" >&2; exit 1'
        run deps test </dev/null
        [ "$status" -eq 1 ]
        [ "$output" = "$expected" ] || { echo "sudo $sudo: $output"; false; }
        [ ! -e "$CALLS" ]
    done
}

@test "apt failing: the run fails and names the log" {
    export FAKE_MISSING="cmake" FAKE_APT_STATUS=100
    run deps
    [ "$status" -eq 1 ]
    [[ "$output" == *"apt-get failed; the whole log is in build/install-deps.log" ]]
}
