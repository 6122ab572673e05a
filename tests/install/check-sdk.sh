#!/usr/bin/env bash
# Installs the build into a staging directory (DESTDIR, prefix /usr), as a packager
# does, and uses the staged SDK as a host developer would: a host project outside the
# tree is built against it twice, once through the CMake package and once through
# pkg-config, and each build loads the staged module from the plug-in directory and
# encodes a file that libsndfile reads back. Then the staged pcmhost encodes from
# another directory, finding its module and libraries by itself.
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
for header in corvel/ObjectModel.h corvel/IVCodecInfo.h orxfoundation/StringUtils.h orxproperties/Properties.h; do
  [ -f "$stage/usr/include/pcmaudio/$header" ] || fail "header not installed: $header"
done

# Through the CMake package: the plug-in directory comes from the package.
cmake -S "$here/sdk-host" -B "$work/cmake-host" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$sanitizeFlags" -DCMAKE_EXE_LINKER_FLAGS="$sanitizeFlags" \
  -DCMAKE_PREFIX_PATH="$stage/usr" >"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log"; fail "the host project does not configure against the staged SDK"; }
cmake --build "$work/cmake-host" >>"$work/cmake-host.log" 2>&1 ||
  { cat "$work/cmake-host.log"; fail "the host project does not build against the staged SDK"; }
[ "$(cat "$work/cmake-host/plugin-dir.txt")" = "$plugindir" ] ||
  fail "PCMAudio_PLUGIN_DIR is $(cat "$work/cmake-host/plugin-dir.txt"), not the staged plug-in directory"
"$work/cmake-host/sdk-host" "$plugindir" "$work/cmake.wav"

# Through pkg-config, the way a Makefile-built host does; the run path stands in for
# the system's library directory.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage
[ "$(pkg-config --variable=plugindir pcmaudio)" = "$plugindir" ] ||
  fail "pkg-config's plugindir is $(pkg-config --variable=plugindir pcmaudio), not $plugindir"
[ "$(pkg-config --modversion pcmaudio-orxproperties)" = "$(pkg-config --modversion pcmaudio)" ] ||
  fail "the pkg-config files disagree on the version"
# shellcheck disable=SC2046
"$cxx" -std=c++20 $sanitizeFlags -o "$work/pkgconfig-host" "$here/sdk-host/SdkHost.cpp" \
  $(pkg-config --cflags --libs pcmaudio-orxproperties pcmaudio-orxfoundation sndfile) \
  -L"$libdir" -Wl,-rpath,"$libdir" -ldl
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
"$work/pkgconfig-host" "$plugindir" "$work/pkgconfig.wav"

# The staged pcmhost, run from elsewhere with no library path.
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && unset LD_LIBRARY_PATH && "$stage/usr/bin/pcmhost" encode --quiet -o staged.wav)
info=$(soxi "$work/elsewhere/staged.wav")
grep -q "Channels *: 2" <<<"$info" && grep -q "Sample Rate *: 48000" <<<"$info" ||
  fail "the staged pcmhost wrote an unexpected file: $info"
echo "the staged SDK builds hosts through CMake and pkg-config; the staged pcmhost runs"
