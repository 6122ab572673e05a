#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when any is missing:
#
#   scripts/install-deps.sh [PURPOSE...]     (default: build)
#
#   build    configure and build the module, the libraries and pcmhost (make, make demo)
#   test     build and run the test suites (make test)
#   bench    build and run the benchmarks (make bench)
#   gstreamer  build the GStreamer element pcmaudiosink and run pipelines with it
#   package  build the Debian packages (make package), the element's among them
#   ci       what .ci/run needs: test and package, the benchmarks' library (not
#            their tools), clang for the fuzzers and the builds with clang, the
#            memcheck, package-checking and report tools
#
# Every purpose includes build. apt's output goes to build/install-deps.log; the
# terminal gets one line. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

# One list per purpose, one package per line: add a package to the list of the
# purpose that needs it.
build_packages=(
  build-essential
  cmake
  ninja-build
  pkg-config
  libsndfile1-dev
  libcli11-dev
  libsoxr-dev
  nlohmann-json3-dev
  help2man
  gettext
)
# The element's build; the tools and the plug-ins its tests and benchmark run with.
gstreamer_build_packages=(
  libgstreamer1.0-dev
  libgstreamer-plugins-base1.0-dev
)
gstreamer_packages=(
  "${gstreamer_build_packages[@]}"
  gstreamer1.0-tools
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
)
test_packages=(
  "${gstreamer_packages[@]}"
  libgtest-dev
  libgmock-dev
  bats
  python3
  sox
  libxml2-utils
  man-db
  jq
  ffmpeg
  parallel
  clang-format-14
)
bench_packages=(
  "${gstreamer_packages[@]}"
  libbenchmark-dev
  sox
  ffmpeg
  gnuplot-nox
  time
  jq
  linux-perf
)
package_packages=(
  "${gstreamer_build_packages[@]}"
  dpkg-dev
  file
)
ci_packages=(
  "${test_packages[@]}"
  "${package_packages[@]}"
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  valgrind
  binutils
  lintian
  universal-ctags
)

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build)
wanted=("${build_packages[@]}")
for purpose in "${purposes[@]}"; do
  case $purpose in
    build) ;;
    gstreamer) wanted+=("${gstreamer_packages[@]}") ;;
    test) wanted+=("${test_packages[@]}") ;;
    bench) wanted+=("${bench_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    ci) wanted+=("${ci_packages[@]}") ;;
    *) echo "install-deps: unknown purpose '$purpose' (build, gstreamer, test, bench, package, ci)" >&2; exit 2 ;;
  esac
done

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install_command="apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  # sudo that works without asking, or asks on a terminal; otherwise one line that
  # says what to run, instead of sudo's own error.
  if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v 2>/dev/null; }; }; then
    sudo=(sudo)
  else
    echo "install-deps: missing packages and no working sudo for $(id -un); as root run: $install_command" >&2
    exit 1
  fi
fi

mkdir -p build
log=build/install-deps.log
printf 'install-deps: installing %d packages for %s (%s)...' "${#missing[@]}" "${purposes[*]}" "${missing[*]}"
# env carries the variable through sudo, which would otherwise drop it; the lock
# timeout waits for another apt or dpkg on the machine instead of failing.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo " failed" >&2
  tail -n 5 "$log" >&2
  echo "install-deps: apt-get failed; the whole log is in $log" >&2
  exit 1
fi
echo " done (apt's log: $log)"
