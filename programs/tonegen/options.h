// tonegen's command line: the option table read into a tone description,
// which the tone library then checks.
#pragma once

#include <string>

#include "tone/tone_description.h"

namespace tonegen {

// Prints the message as "tonegen: message" on standard error and exits
// with status 2.
[[noreturn]] void Fail(const std::string& message);

// Reads and checks the command line; on a bad one, fails. --help and
// --version print and exit.
Options ParseOptions(int argc, char** argv);

}  // namespace tonegen
