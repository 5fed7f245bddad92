// --jack: the expected tone played on one JACK port and watched as it comes
// back on another, for a loop through an interface, a cable or a network.
#pragma once

#include <optional>

#include "options.h"
#include "watch/expected_tone.h"

namespace watchtool {

// The watch over JACK until --duration, a stop signal or the server's end;
// its exit status.
int RunJack(const Options& o, const std::optional<tonalign::watch::ExpectedTone>& reference);

}  // namespace watchtool
