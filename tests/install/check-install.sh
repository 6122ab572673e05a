#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed pcmhost from another
# directory: the program must find its module and libraries through its run paths
# alone, with no library path set.
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pcmaudio-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pcmhost lib/pcmaudio/PCMAudio.so lib/liborxfoundation.so.1 lib/liborxproperties.so.1; do
  [ -e "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done

cd "$prefix"
unset LD_LIBRARY_PATH
"$prefix/bin/pcmhost" encode --quiet -o "$prefix/installed.wav"
info=$(soxi "$prefix/installed.wav")
grep -q "Channels *: 2" <<<"$info" && grep -q "Sample Rate *: 48000" <<<"$info" ||
  { echo "installed pcmhost wrote an unexpected file:"; echo "$info"; exit 1; }
"$prefix/bin/pcmhost" info --format dvd | grep -q "\[x\] 48 kHz (48000)" ||
  { echo "installed pcmhost info does not list the DVD settings"; exit 1; }
for file in share/man/man1/pcmhost.1 share/bash-completion/completions/pcmhost \
            share/pcmaudio/catalogues/de.txt share/pcmaudio/catalogues/fr.txt; do
  [ -e "$prefix/$file" ] || { echo "missing after install: $file"; exit 1; }
done
"$prefix/bin/pcmhost" --language de info --format dvd | grep -q "Grundlegende Audioeinstellungen" ||
  { echo "installed pcmhost does not find its German catalogue"; exit 1; }
echo "installed layout works from $prefix"
