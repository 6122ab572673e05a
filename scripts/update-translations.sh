#!/usr/bin/env bash
# Brings pcmhost's translations up to date with its sources: xgettext collects every
# text marked with Tr, TrFormat, TrPlural, TrMark or TrContext into a template, and
# msgmerge adds the new ones (untranslated) to each tools/pcmhost/po/LANGUAGE.po and
# drops those gone. Fill in the empty msgstr lines afterwards; the shell test fails
# while any is left.
set -euo pipefail
cd "$(dirname "$0")/.."
template=$(mktemp --suffix=.pot)
trap 'rm -f "$template"' EXIT
find tools/pcmhost -name '*.cpp' -o -name '*.h' | sort |
    xargs xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrFormat --keyword=TrMark \
        --keyword=TrPlural:1,2 --keyword=TrContext:1c,2 --add-comments=TRANSLATORS --no-location --package-name=pcmhost -o "$template"
for po in tools/pcmhost/po/*.po; do
    msgmerge --quiet --update --backup=none --no-fuzzy-matching --no-wrap "$po" "$template"
    msgattrib --no-obsolete --no-wrap -o "$po" "$po"
    msgfmt --check --statistics -o /dev/null "$po"
done
