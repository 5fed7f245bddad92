// tonalign-watch's command line, read from one table of options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "soak/settings.h"

namespace watchtool {

using Options = tonalign::soak::Settings;

// Reads and checks the command line; a bad one prints one line on standard
// error and exits with status 2. --help and --version print and exit.
Options ParseOptions(int argc, char** argv);

[[noreturn]] void Fail(const std::string& message);

}  // namespace watchtool
