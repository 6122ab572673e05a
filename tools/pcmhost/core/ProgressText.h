// Amounts and times as the progress displays show them: the single encode's bar and
// the batch's lines read alike.
#pragma once

#include <string>

namespace PcmHost {

// "12.3 MiB".
std::string Mebibytes(double bytes);

// "h:mm:ss", rounded to the nearest second.
std::string Duration(double seconds);

}  // namespace PcmHost
