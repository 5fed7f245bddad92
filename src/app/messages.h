// Every line tonalign prints. Together they are an interface: test harnesses
// and scripts match these lines character for character, so each text stays
// exactly as it is, odd wordings included ("Could open not ...", the lower
// case "input file", the two spaces in the pair trace). They are not typos
// to fix; a change here breaks its users' scripts.
#pragma once

#include <cstdint>

#include "compare/sample_comparison.h"
#include "run/run_parameters.h"

namespace tonalign {

// The opening of every run, and the usage text for a wrong argument count.
void PrintBanner();
void PrintUsage();

void PrintReferenceOpenFailure(const char* path);
void PrintInputOpenFailure(const char* path);
void PrintParameters(const RunParameters& parameters);

// Alignment of the reference.
void PrintFindingReferencePeak();
void PrintReferenceTrace(std::int16_t sample);
void PrintReferencePeak(std::int16_t peak);
// Ends both a reference without a peak and one that runs out during the comparison.
void PrintReferenceReadFailure();

// Skip and alignment of the input.
void PrintSkipping(std::int32_t skipSamples);
void PrintSkipPassedTheEnd();
void PrintFindingInputPeak();
void PrintInputTrace(std::int16_t sample);
void PrintInputPeak(std::int16_t peak);
void PrintInputReadFailure(std::int64_t nSampleCount);

// The comparison.
void PrintProcessing();
void PrintPairTrace(const ComparedPair& pair);
void PrintDifferingPair(const ComparedPair& pair);
void PrintErrorLimitReached(std::int32_t errorLimit);
void PrintSummary(std::int64_t nSampleCount, std::int64_t nErrorCount);
void PrintDone();

}  // namespace tonalign
