// The advice: criteria that pass the recording as it is, where it has no
// faults, found from the fitted sines and checked by runs over the files
// with them. Stream is SampleStream or WideStream.
#pragma once

#include "analysis/analysis.h"
#include "analysis/listener.h"

namespace tonalign::report {

// Into r: the advice and the events it decides to list, or why there is
// none; a check that the options' KeepGoing stopped stops r.
template <typename Stream>
void Advise(Report& r, const Heads& heads, const StreamOpener<Stream>& open,
            const Options& options);

}  // namespace tonalign::report
