#!/usr/bin/env bash
# Installs the build into a staging directory (DESTDIR, prefix /usr), as a packager
# does, and uses the staged SDK as a host developer would: the installed example host
# and a host project outside the tree are built against it through the CMake package
# and through pkg-config, and each build loads the staged module from the plug-in
# directory with the runtime library's services and encodes a file that libsndfile or
# sox reads back. The seam that tests use to replace write(2) and close(2) is neither
# installed nor exported. Then the staged pcmhost encodes from another directory,
# finding its module and libraries by itself. The same SDK installed under /opt builds
# the example too.
set -euo pipefail
build=$1
cxx=${2:-c++}
# A sanitizer build's libraries need the sanitizer's runtime loaded first, so the hosts
# built against them are instrumented the same way.
sanitize=${3:-}
sanitizeFlags=${sanitize:+-fsanitize=$sanitize}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
fail() { echo "$*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
config=$(find "$stage/usr" -path '*/cmake/PCMAudio/PCMAudioConfig.cmake' -print -quit)
[ -n "$config" ] || fail "no CMake package under the staged prefix"
libdir=$(dirname "$(dirname "$(dirname "$config")")")
plugindir=$libdir/pcmaudio
[ -f "$plugindir/PCMAudio.so" ] || fail "the module is not in the plug-in directory ${plugindir#"$stage"}"
include=$stage/usr/include/pcmaudio
for header in corvel/ObjectModel.h corvel/IVCodecInfo.h corvel/Version.h orxfoundation/StringUtils.h \
  orxproperties/Properties.h runtime/ReferenceHost.h; do
  [ -f "$include/$header" ] || fail "header not installed: $header"
done
# Each installed header, alone and twice over, compiles in a host's strict build
# (-Wshadow as well) in both standards the SDK supports: it includes what it needs,
# only installed headers, and is guarded against a second inclusion.
while IFS= read -r header; do
  printf '#include "%s"\n#include "%s"\n' "$header" "$header" >"$work/header.cpp"
  for std in c++17 c++20; do
    "$cxx" -std=$std -Wall -Wextra -Wpedantic -Wshadow -Werror -fsyntax-only -I"$include" \
      "$work/header.cpp" 2>"$work/header.log" ||
      { cat "$work/header.log"; fail "$header does not compile alone with -std=$std"; }
  done
done < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | sort)
[ ! -e "$include/orxfoundation/FileIOHooks.h" ] || fail "the test seam's header is installed"
for library in orxfoundation orxproperties pcmaudio-runtime; do
  soname=$(objdump -p "$libdir/lib$library.so" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "lib$library.so.1" ] || fail "lib$library.so has the SONAME '$soname'"
done
! nm -DC --defined-only "$libdir/liborxfoundation.so.1" | grep -q FileIOHooks ||
  fail "liborxfoundation.so.1 exports the test seam"
grep -q "INTERFACE_COMPILE_FEATURES \"cxx_std_17\"" "$(dirname "$config")/PCMAudioTargets.cmake" ||
  fail "PCMAudio::Headers does not ask for C++17"
grep -q "^#define PCMAUDIO_VERSION_STRING \"$(pkg-config --modversion "$libdir/pkgconfig/pcmaudio.pc")\"" \
  "$include/corvel/Version.h" || fail "corvel/Version.h does not name the package's version"
docdir=$stage/usr/share/doc/pcmaudio-dev
for doc in host-guide.md examples/HostExample.cpp examples/CMakeLists.txt; do
  [ -f "$docdir/$doc" ] || fail "not installed: share/doc/pcmaudio-dev/$doc"
done
catalogues=$stage/usr/share/pcmaudio/catalogues
# The example's file: one second of the 440 Hz tone, 48 kHz 16-bit stereo.
checkExample() {
  local info
  info=$(soxi "$1") || fail "sox cannot read the example's file $1"
  grep -q "Channels *: 2" <<<"$info" && grep -q "Sample Rate *: 48000" <<<"$info" &&
    grep -q "Duration *: 00:00:01.00 = 48000 samples" <<<"$info" ||
    fail "the example host wrote an unexpected file: $info"
}

# The installed example, as a developer builds it from share/doc: the C++ standard
# comes from the package alone.
cmake -S "$docdir/examples" -B "$work/cmake-example" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$sanitizeFlags" -DCMAKE_EXE_LINKER_FLAGS="$sanitizeFlags" \
  -DCMAKE_PREFIX_PATH="$stage/usr" >"$work/cmake-example.log" 2>&1 &&
  cmake --build "$work/cmake-example" >>"$work/cmake-example.log" 2>&1 ||
  { cat "$work/cmake-example.log"; fail "the installed example does not build against the staged SDK"; }
"$work/cmake-example/host_example" "$plugindir/PCMAudio.so" "$work/cmake-example.wav" >/dev/null
checkExample "$work/cmake-example.wav"

# Through the CMake package: the plug-in and catalogue directories come from the package.
cmake -S "$here/sdk-host" -B "$work/cmake-host" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$sanitizeFlags" -DCMAKE_EXE_LINKER_FLAGS="$sanitizeFlags" \
  -DCMAKE_PREFIX_PATH="$stage/usr" >"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log"; fail "the host project does not configure against the staged SDK"; }
cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log"; fail "the host project does not build against the staged SDK"; }
[ "$(cat "$work/cmake-host/plugin-dir.txt")" = "$plugindir" ] ||
  fail "PCMAudio_PLUGIN_DIR is $(cat "$work/cmake-host/plugin-dir.txt"), not the staged plug-in directory"
[ "$(cat "$work/cmake-host/catalogue-dir.txt")" = "$catalogues" ] ||
  fail "PCMAudio_CATALOGUE_DIR is $(cat "$work/cmake-host/catalogue-dir.txt"), not the staged catalogues"
"$work/cmake-host/sdk-host" "$plugindir" "$catalogues" "$work/cmake.wav"

# Through pkg-config, the way a Makefile-built host does; the run path stands in for
# the system's library directory.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
[ "$(pkg-config --variable=plugindir pcmaudio)" = "$plugindir" ] ||
  fail "pkg-config's plugindir is $(pkg-config --variable=plugindir pcmaudio), not $plugindir"
[ "$(pkg-config --variable=catalogdir pcmaudio-runtime)" = "$catalogues" ] ||
  fail "pkg-config's catalogdir is $(pkg-config --variable=catalogdir pcmaudio-runtime), not $catalogues"
for name in pcmaudio-orxfoundation pcmaudio-orxproperties pcmaudio-runtime; do
  [ "$(pkg-config --modversion $name)" = "$(pkg-config --modversion pcmaudio)" ] ||
    fail "the pkg-config files disagree on the version ($name)"
done
# The example with the flags of pkg-config alone (its -std=c++17 included); the SDK
# test's host, written in C++20, with its own -std after them.
# shellcheck disable=SC2046
"$cxx" $sanitizeFlags -o "$work/pkgconfig-example" "$docdir/examples/HostExample.cpp" \
  $(pkg-config --cflags --libs pcmaudio-runtime) -L"$libdir" -Wl,-rpath,"$libdir" -ldl
# shellcheck disable=SC2046
"$cxx" $sanitizeFlags $(pkg-config --cflags pcmaudio-runtime sndfile) -std=c++20 \
  -o "$work/pkgconfig-host" "$here/sdk-host/SdkHost.cpp" \
  $(pkg-config --libs pcmaudio-runtime sndfile) -L"$libdir" -Wl,-rpath,"$libdir" -ldl
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
"$work/pkgconfig-example" "$plugindir/PCMAudio.so" "$work/pkgconfig-example.wav" >/dev/null
checkExample "$work/pkgconfig-example.wav"
"$work/pkgconfig-host" "$plugindir" "$catalogues" "$work/pkgconfig.wav"

# Under a prefix of its own, as a host developer installs a version beside the
# system's: the example again, through the CMake package and through pkg-config.
opt=$work/opt
DESTDIR=$opt cmake --install "$build" --prefix /opt/pcmaudio >/dev/null
optConfig=$(find "$opt/opt/pcmaudio" -path '*/cmake/PCMAudio/PCMAudioConfig.cmake' -print -quit)
optLibdir=$(dirname "$(dirname "$(dirname "$optConfig")")")
cmake -S "$opt/opt/pcmaudio/share/doc/pcmaudio-dev/examples" -B "$work/opt-example" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$sanitizeFlags" -DCMAKE_EXE_LINKER_FLAGS="$sanitizeFlags" \
  -DCMAKE_PREFIX_PATH="$opt/opt/pcmaudio" >"$work/opt-example.log" 2>&1 &&
  cmake --build "$work/opt-example" >>"$work/opt-example.log" 2>&1 ||
  { cat "$work/opt-example.log"; fail "the example does not build against the SDK under /opt"; }
"$work/opt-example/host_example" "$optLibdir/pcmaudio/PCMAudio.so" "$work/opt-cmake.wav" >/dev/null
checkExample "$work/opt-cmake.wav"
# shellcheck disable=SC2046
"$cxx" $sanitizeFlags -o "$work/opt-pkgconfig-example" "$docdir/examples/HostExample.cpp" \
  $(PKG_CONFIG_PATH=$optLibdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$opt pkg-config --cflags --libs pcmaudio-runtime) \
  -Wl,-rpath,"$optLibdir" -ldl
"$work/opt-pkgconfig-example" "$optLibdir/pcmaudio/PCMAudio.so" "$work/opt-pkgconfig.wav" >/dev/null
checkExample "$work/opt-pkgconfig.wav"

# The staged pcmhost, run from elsewhere with no library path.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && unset LD_LIBRARY_PATH && "$stage/usr/bin/pcmhost" encode --quiet -o staged.wav)
info=$(soxi "$work/elsewhere/staged.wav")
grep -q "Channels *: 2" <<<"$info" && grep -q "Sample Rate *: 48000" <<<"$info" ||
  fail "the staged pcmhost wrote an unexpected file: $info"
echo "the staged SDK builds the example and a host through CMake and pkg-config; the staged pcmhost runs"
