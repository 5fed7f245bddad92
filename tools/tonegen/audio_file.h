// Audio files through libsndfile: WAV, FLAC, AIFF and CAF at every depth.
#pragma once

#include <cstdio>
#include <string>

#include "options.h"

namespace tonegen {

// Empty if libsndfile can write the container, depth, channels and rate
// that o asks for; otherwise why not, as one line.
std::string AudioFormatProblem(const Options& o);

// Writes the whole file into stream, which must be a file that can be
// rewound (the header is completed last). False, with error set to the
// reason, if any write fails, the last ones at closing included.
bool WriteAudio(const Options& o, std::FILE* stream, std::string& error);

}  // namespace tonegen
