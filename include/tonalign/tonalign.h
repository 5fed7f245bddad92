/// @file
/// Tonalign for C++ test harnesses: the one header to include.
///
///     #include <tonalign/tonalign.h>
///
///     tonalign::Result r = tonalign::CompareFiles("reference.pcm", "recording.pcm",
///         {.ErrorLimit = 1, .GainDb = -6, .ToleranceDb = -40, .SkipSamples = 480});
///     if (!r.Passed()) std::puts(r.Reason.c_str());
///
/// Link with the CMake package's `Tonalign::tonalign`, or `pkg-config
/// --cflags --libs tonalign`. Everything is in namespace tonalign; headers
/// under tonalign/detail, where any, are not part of the interface.
#pragma once

#include <tonalign/compare.h>
#include <tonalign/criteria.h>
#include <tonalign/tone.h>
#include <tonalign/watch.h>

/// The interface's major version.
#define TONALIGN_VERSION_MAJOR 0
/// The interface's minor version: before 1.0 each may change the interface.
#define TONALIGN_VERSION_MINOR 1
