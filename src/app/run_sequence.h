// The top floor for tonalign: the run, every phase in its fixed order from
// the banner to the exit status. It drives the stream and the comparison
// below it, turns what they report into tonalign's lines, and decides the
// verdict: every ending of a run is here, each through FinishOutput.
#pragma once

#include <string>

#include "run/run_parameters.h"

namespace tonalign {

// The whole run after the banner, every line printed as it happens; gives
// the exit status.
int RunTonalign(const std::string& refFile, const std::string& inFile, const Criteria& criteria);

}  // namespace tonalign
