// A described tone written out: headerless 16-bit little-endian PCM, or an
// audio file through the audio floor's writer.
#pragma once

#include <cstdio>
#include <string>

#include "tone/tone_description.h"

namespace tonegen {

// Writes every sample of o, which CheckTone and CheckContainer passed, to
// file; an audio file needs a file that can be rewound. False, with error
// set to the reason, as soon as a write fails.
bool WriteTone(const Options& o, std::FILE* file, std::string& error);

}  // namespace tonegen
