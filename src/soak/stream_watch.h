// A whole watch of a byte stream: its layout (a WAV header, or the
// settings'), the expected tone, the session fed read by read, and its
// verdict. tonalign-watch runs it over a file, a FIFO or standard input; a
// harness over anything it can read from.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "soak/outputs.h"
#include "soak/settings.h"
#include "watch/expected_tone.h"

namespace tonalign::soak {

enum class ReadStatus { Data, End, Stopped, Failed };

// Waits for bytes and reads what is there, up to size; count is set for
// Data. Stopped: the host asked the watch to stop; Failed: errno says why.
using Reader = std::function<ReadStatus(unsigned char* into, std::size_t size, std::size_t& count)>;

// The watch until the input ends, a stop, --duration or --lock-timeout; its
// exit status (0 passed, 1 failed, 2 no verdict). reference: the expected
// tone fitted from a recording, or none for the settings' frequency. Throws
// Error when the stream's layout or the tone cannot be watched (nothing
// then is written but what the outputs' opening wrote).
int WatchStream(const Settings& o, const std::optional<watch::ExpectedTone>& reference,
                const Reader& read, Outputs& out);

}  // namespace tonalign::soak
