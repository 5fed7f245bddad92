/*
 * Each function writes one fixed line, or the usage block, through Print, taking the run's values
 * as arguments and keeping no state of its own, so the order of the lines is entirely the
 * caller's. Whole numbers reach Print as std::int64_t and real values wrapped in Fixed2, which
 * keeps each number's printed form the same wherever it appears.
 */
#include "app/messages.h"

#include "output/output.h"

namespace tonalign {

void PrintBanner() {
  Print("Tonalign: Compares two sinewave audio files (same frequency)\n");
}

void PrintUsage() {
  Print(
      "Usage:\n"
      "  Tonalign <RefFile><InFile> <ErrorLimit> <gain> <tolerance> <SkipSamples> "
      "[VerboseLevel]\n"
      "\n"
      "where:\n"
      "\n"
      "  <ErrorLimit> is the number of errors that are acceptable\n"
      "  <Gain> is the gain difference between <RefFile> and <InFile> (in dB)\n"
      "  <Tolerance> is the accepted sample value discrepancy (in dB)\n"
      "  <SkipSamples> is the number of samples to skip in <InFile>\n"
      "\n"
      "The two files must be in 16-bit signed PCM format.\n"
      "The reference file must be single tone sinewave.\n"
      "\n");
}

void PrintReferenceOpenFailure(const char* path) {
  Print("Error: Could open not Reference file ", path, "\n");
}

void PrintInputOpenFailure(const char* path) {
  Print("Error: Could open not open input file ", path, "\n");
}

void PrintParameters(const RunParameters& p) {
  Print("Reference file : ", p.RefFile, "\n");
  Print("Input file     : ", p.InFile, "\n");
  // The braced conversion to std::int64_t refuses narrowing, so a field that grew past 64 bits
  // would stop compiling instead of being cut short.
  Print("Error Limit    : ", std::int64_t{p.ErrorLimit}, "\n");
  // Gain appears twice, as given and as its linear value.
  Print("Input gain     : ", Fixed2{p.Gain}, " (", Fixed2{p.GainLinear}, ")\n");
  // Tolerance is followed by its linear value and the Threshold derived with it, in that order
  // inside the parentheses.
  Print("Input tolerance: ", Fixed2{p.Tolerance}, " (", Fixed2{p.ToleranceLinear}, ", ",
        Fixed2{p.Threshold}, ")\n");
}

void PrintFindingReferencePeak() {
  Print("Finding peak in Reference file...\n");
}

void PrintReferenceTrace(std::int16_t sample) {
  Print("Ref Val = ", std::int64_t{sample}, "\n");
}

void PrintReferencePeak(std::int16_t peak) {
  Print("Ref Peak = ", std::int64_t{peak}, "\n");
}

void PrintReferenceReadFailure() {
  Print("Error: Could not read from the Reference file\n");
}

void PrintSkipping(std::int32_t skipSamples) {
  Print("Skipping ", std::int64_t{skipSamples}, " samples in Input file...\n");
}

void PrintSkipPassedTheEnd() {
  Print("Error: Unexpected EOF while skipping samples\n");
}

void PrintFindingInputPeak() {
  Print("Finding peak in Input file...\n");
}

void PrintInputTrace(std::int16_t sample) {
  Print("Inp Val = ", std::int64_t{sample}, "\n");
}

void PrintInputPeak(std::int16_t peak) {
  Print("Peak = ", std::int64_t{peak}, "\n");
}

void PrintInputReadFailure(std::int64_t nSampleCount) {
  // Already a 64-bit count, so it passes straight through.
  Print("Error: Could not read from the input file (nSampleCount=", nSampleCount, ")\n");
}

void PrintProcessing() {
  Print("Processing...\n");
}

void PrintPairTrace(const ComparedPair& pair) {
  // The trace carries the difference first, then the scaled reference and input values it came
  // from.
  Print("SampleNo #", pair.SampleNo, ". Diff = ", Fixed2{pair.Diff}, "  (", Fixed2{pair.ScaledRef},
        ", ", Fixed2{pair.In}, ")\n");
}

void PrintDifferingPair(const ComparedPair& pair) {
  Print("Error: SampleNo #", pair.SampleNo, ". Value differs. Diff=", Fixed2{pair.Diff},
        " Ref=", Fixed2{pair.ScaledRef}, " Val=", Fixed2{pair.In}, "\n");
}

void PrintErrorLimitReached(std::int32_t errorLimit) {
  Print("Error limit (", std::int64_t{errorLimit}, ") reached. Exiting\n");
}

void PrintSummary(std::int64_t nSampleCount, std::int64_t nErrorCount) {
  Print("Reached EOF. Number of samples = ", nSampleCount, ", Number of errors = ", nErrorCount,
        "\n");
}

void PrintDone() {
  Print("Done.\n");
}

}  // namespace tonalign
