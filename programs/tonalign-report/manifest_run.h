// A manifest's run: its rows checked against the outputs, run -j at a time
// and written in order, then the batch's summary line.
#pragma once

#include "command_line.h"
#include "report_outputs.h"

namespace tonalign::report_program {

// The exit status of the whole batch.
int RunManifest(const CommandLine& c, ReportOutputs& outputs);

}  // namespace tonalign::report_program
