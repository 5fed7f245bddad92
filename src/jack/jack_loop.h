// The expected tone played on one JACK port and watched as it comes back
// on another, for a loop through an interface, a cable or a network; the
// one floor that links JACK's library.
#pragma once

#include <functional>
#include <optional>

#include "soak/settings.h"
#include "watch/expected_tone.h"

namespace tonalign::jackloop {

// What the host owns: whether a stop was asked for (its signal handler's
// flag), and a short wait that such a stop cuts short.
struct Control {
  std::function<bool()> StopRequested;
  std::function<void()> Idle;
};

// The watch over JACK until --duration (wall time), a stop, a frozen
// server or the server's end; its exit status. Throws soak::Error when the
// server cannot be reached or the ports not made or connected.
int RunJack(const soak::Settings& o, const std::optional<watch::ExpectedTone>& reference,
            const Control& control);

}  // namespace tonalign::jackloop
