// The language of the texts that the codec asks the host for: the one named with
// --language, else the locale's (LC_ALL, LC_MESSAGES, LANG). Its catalogue is loaded
// into the host's string service before the module is entered, so that the codec's
// very first texts (its name, the log prefixes) are already in that language.
#pragma once

#include <string>

#include "runtime/ReferenceHost.h"

namespace PcmHost {

// The language named on the command line; empty for the locale's.
void SetHostLanguage(const std::string& language);

// <program's folder>/<relative path of the catalogues from the programs>, as in the
// build tree and as installed.
std::string CatalogueDirectory();

// Loads the chosen language's catalogue. A language named on the command line without
// a catalogue, and a catalogue that cannot be loaded, are warned about; the texts then
// stay in English.
void LoadHostCatalogue(Corvel::Runtime::StringService& strings);

}  // namespace PcmHost
