#!/usr/bin/env bash
# Checks the Debian packages that `make package` built:
#   tests/package/check-packages.sh [PACKAGE_BUILD_DIR]      (default: build-package)
# Their contents (dpkg-deb -c) split as a packager expects (the program and module,
# the libraries named after their SONAMEs, the SDK), their dependencies, maintainer
# scripts and descriptions; all extracted (dpkg-deb -x) into a scratch tree, whose
# pcmhost encodes from another directory with the module and libraries of that tree,
# and against whose SDK a host project builds and encodes; lintian reports no error
# and no warning.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-package}
fail() { echo "check-packages: $*" >&2; exit 1; }

runtime=$(ls "$build"/packages/pcmaudio_*.deb 2>/dev/null | head -n 1)
libs=$(ls "$build"/packages/libpcmaudio-runtime1_*.deb 2>/dev/null | head -n 1)
dev=$(ls "$build"/packages/pcmaudio-dev_*.deb 2>/dev/null | head -n 1)
[ -n "$runtime" ] && [ -n "$libs" ] && [ -n "$dev" ] ||
  fail "no pcmaudio, libpcmaudio-runtime1 and pcmaudio-dev packages in $build/packages (make package)"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
work=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

contents() { dpkg-deb -c "$1" | awk '{ sub(/^\.\//, "", $6); print $6 }' | grep -v '/$' | sort; }
contents "$runtime" >"$work/runtime.list"
contents "$libs" >"$work/libs.list"
contents "$dev" >"$work/dev.list"

expect() {  # LIST FILE...: each file is in the list
  local list=$1; shift
  for file in "$@"; do grep -qx "$file" "$list" || fail "$(basename "$list" .list) package lacks $file"; done
}
refuse() {  # LIST REGEX: no file of the list matches
  if grep -E "$2" "$1" >"$work/refused"; then fail "$(basename "$1" .list) package holds $(tr '\n' ' ' <"$work/refused")"; fi
}

expect "$work/runtime.list" usr/bin/pcmhost "$libdir/pcmaudio/PCMAudio.so" \
  usr/share/pcmaudio/catalogues/de.txt usr/share/doc/pcmaudio/copyright usr/share/doc/pcmaudio/changelog.gz
refuse "$work/runtime.list" "^usr/include/|^$libdir/lib[^/]*\.so|/pkgconfig/|/cmake/|\.a\$"
expect "$work/libs.list" "$libdir/liborxfoundation.so.1" "$libdir/liborxproperties.so.1" \
  "$libdir/libpcmaudio-runtime.so.1" \
  usr/share/doc/libpcmaudio-runtime1/copyright usr/share/doc/libpcmaudio-runtime1/changelog.gz
refuse "$work/libs.list" "^usr/bin/|^usr/include/|^usr/share/(pcmaudio|man)/|\.so\$|/pcmaudio/PCMAudio\.so\$"
# The manual page and the completion when the build made them; a manual page compressed.
refuse "$work/runtime.list" '^usr/share/man/.*[^z]$'
expect "$work/dev.list" usr/include/pcmaudio/corvel/ObjectModel.h usr/include/pcmaudio/corvel/IVCodecInfo.h \
  usr/include/pcmaudio/orxfoundation/StringUtils.h usr/include/pcmaudio/orxproperties/Properties.h \
  usr/include/pcmaudio/corvel/Version.h usr/include/pcmaudio/runtime/ReferenceHost.h \
  "$libdir/liborxfoundation.so" "$libdir/liborxproperties.so" "$libdir/libpcmaudio-runtime.so" \
  "$libdir/cmake/PCMAudio/PCMAudioConfig.cmake" "$libdir/cmake/PCMAudio/PCMAudioConfigVersion.cmake" \
  "$libdir/pkgconfig/pcmaudio.pc" "$libdir/pkgconfig/pcmaudio-orxfoundation.pc" \
  "$libdir/pkgconfig/pcmaudio-orxproperties.pc" "$libdir/pkgconfig/pcmaudio-runtime.pc" \
  usr/share/doc/pcmaudio-dev/copyright usr/share/doc/pcmaudio-dev/changelog.gz \
  usr/share/doc/pcmaudio-dev/host-guide.md usr/share/doc/pcmaudio-dev/examples/HostExample.cpp
refuse "$work/dev.list" '^usr/bin/|/pcmaudio/PCMAudio\.so$|\.so\.[0-9]|/FileIOHooks\.h$'
shared=$(sort "$work/runtime.list" "$work/libs.list" "$work/dev.list" | uniq -d)
[ -z "$shared" ] || fail "files in two packages: $shared"

depends=$(dpkg-deb -f "$runtime" Depends)
for library in libc6 libstdc++6 libsndfile1 libsoxr0; do
  grep -q "\b$library\b" <<<"$depends" || fail "pcmaudio does not depend on $library: $depends"
done
version=$(dpkg-deb -f "$runtime" Version)
grep -q "libpcmaudio-runtime1 (= $version)" <<<"$depends" ||
  fail "pcmaudio does not depend on libpcmaudio-runtime1 (= $version): $depends"
[ "$(dpkg-deb -f "$dev" Depends)" = "libpcmaudio-runtime1 (= $version), pcmaudio (= $version)" ] ||
  fail "pcmaudio-dev depends on $(dpkg-deb -f "$dev" Depends), not libpcmaudio-runtime1 and pcmaudio (= $version)"
# The libraries' package: a shlibs file for packages built against it and dpkg's
# ldconfig trigger, no maintainer script of its own.
controls=$(dpkg-deb --ctrl-tarfile "$libs" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
[ "$controls" = "control md5sums shlibs triggers " ] || fail "libpcmaudio-runtime1's control files are $controls"
dpkg-deb --info "$libs" shlibs | grep -qx "libpcmaudio-runtime 1 libpcmaudio-runtime1 (>= $version)" ||
  fail "libpcmaudio-runtime1's shlibs file does not name it: $(dpkg-deb --info "$libs" shlibs)"
for package in "$runtime" "$libs" "$dev"; do
  [ "$(dpkg-deb -f "$package" Description | wc -l)" -ge 3 ] || fail "$(basename "$package") has no long description"
done

# The extracted tree works by itself: no library path, no plug-in path.
tree=$work/tree
for package in "$runtime" "$libs" "$dev"; do dpkg-deb -x "$package" "$tree"; done
mkdir "$work/elsewhere"
(
  cd "$work/elsewhere"
  unset LD_LIBRARY_PATH PCMAUDIO_PLUGIN_PATH
  "$tree/usr/bin/pcmhost" encode --quiet -o extracted.wav
  module=$("$tree/usr/bin/pcmhost" info | sed -n 's/^Module: *//p')
  [ "$module" = "$tree/$libdir/pcmaudio/PCMAudio.so" ] || fail "the extracted pcmhost loaded $module"
)
info=$(soxi "$work/elsewhere/extracted.wav")
grep -q "Channels *: 2" <<<"$info" && grep -q "Sample Rate *: 48000" <<<"$info" ||
  fail "the extracted pcmhost wrote an unexpected file: $info"

# A host project builds against the extracted SDK and loads the extracted module.
cmake -S "$here/../install/sdk-host" -B "$work/host" -DCMAKE_PREFIX_PATH="$tree/usr" >"$work/host.log" 2>&1 &&
  cmake --build "$work/host" >>"$work/host.log" 2>&1 ||
  { cat "$work/host.log"; fail "a host project does not build against the extracted SDK"; }
"$work/host/sdk-host" "$(cat "$work/host/plugin-dir.txt")" "$(cat "$work/host/catalogue-dir.txt")" "$work/host.wav"

# The GStreamer element's package, when the build made the element: the element alone,
# in GStreamer's folder; extracted beside the others, GStreamer loads it from there and
# it finds the extracted module and libraries by itself.
gstreamer=$(ls "$build"/packages/gstreamer1.0-pcmaudio_*.deb 2>/dev/null | head -n 1)
if [ -n "$gstreamer" ]; then
  contents "$gstreamer" >"$work/gstreamer.list"
  expect "$work/gstreamer.list" "$libdir/gstreamer-1.0/libgstpcmaudio.so" \
    usr/share/doc/gstreamer1.0-pcmaudio/copyright usr/share/doc/gstreamer1.0-pcmaudio/changelog.gz
  refuse "$work/gstreamer.list" "^usr/bin/|^usr/include/|/pcmaudio/PCMAudio\.so\$|^$libdir/lib"
  grep -q "pcmaudio (= $version)" <<<"$(dpkg-deb -f "$gstreamer" Depends)" ||
    fail "gstreamer1.0-pcmaudio does not depend on pcmaudio (= $version): $(dpkg-deb -f "$gstreamer" Depends)"
  dpkg-deb -x "$gstreamer" "$tree"
  (
    cd "$work/elsewhere"
    unset LD_LIBRARY_PATH PCMAUDIO_PLUGIN_PATH
    GST_PLUGIN_PATH=$tree/$libdir/gstreamer-1.0 GST_REGISTRY=$work/gst-registry.bin \
      gst-launch-1.0 -q audiotestsrc num-buffers=10 ! pcmaudiosink target-format=dvd location=element ||
      fail "the extracted element does not write a file"
  )
  [ "$(soxi -r "$work/elsewhere/element.wav")" = 48000 ] || fail "the extracted element wrote an unexpected file"
fi

command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh ci)"
lintian --fail-on error,warning "$runtime" "$libs" "$dev" ${gstreamer:+"$gstreamer"} ||
  fail "lintian reports errors or warnings"
echo "check-packages: $(basename "$runtime"), $(basename "$libs") and $(basename "$dev")${gstreamer:+ and $(basename "$gstreamer")} are complete, work extracted and pass lintian"
