// The top floor for tonalign: the run, every phase in its fixed order from
// the banner to the exit status. It drives the stream and the comparison
// below it, turns what they report into tonalign's lines, and decides the
// verdict: every ending of a run is here, each through FinishOutput.
#pragma once

namespace tonalign {

// The whole run over main's arguments; gives the exit status.
int RunTonalign(int argc, char** argv);

}  // namespace tonalign
