// The language of the texts that the codec asks the host for, and of pcmhost's own: the
// one named with --language, else gettext's choice: the locale's (the first set of
// LC_ALL, LC_MESSAGES, LANG), preceded by the languages of LANGUAGE unless the locale
// is C. The codec's catalogue is loaded into the host's string service before the
// module is entered, so that the codec's very first texts (its name, the log prefixes)
// are already in that language.
#pragma once

#include <string>
#include <vector>

#include "runtime/ReferenceHost.h"

namespace PcmHost {

// The language named on the command line; empty for the locale's. Also starts
// pcmhost's own translation in the languages chosen.
void SetHostLanguage(const std::string& language);

// The languages to try, best first; empty for English.
std::vector<std::string> HostLanguages();

// <program's folder>/<relative path of the catalogues from the programs>, as in the
// build tree and as installed.
std::string CatalogueDirectory();

// Loads the chosen language's catalogue. A language named on the command line without
// a catalogue, and a catalogue that cannot be loaded, are warned about; the texts then
// stay in English.
void LoadHostCatalogue(Corvel::Runtime::StringService& strings);

}  // namespace PcmHost
