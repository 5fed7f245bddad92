// tonalign: compares a recorded sine tone with its reference, sample by
// sample; its exit status is the verdict.
#include <cstddef>

#include "app/messages.h"
#include "app/run_sequence.h"
#include "output/output.h"
#include "run/run.h"
#include "run/run_parameters.h"

int main(int argc, char** argv) {
  tonalign::PrintBanner();
  if (!tonalign::CheckArgumentCount(argc)) {
    tonalign::PrintUsage();
    return tonalign::FinishOutput(tonalign::ExitStatus(tonalign::RunEnding::WrongArgumentCount));
  }
  const tonalign::Criteria criteria =
      tonalign::ConvertCriteria({argv + 3, static_cast<std::size_t>(argc - 3)});
  // Criteria whose arithmetic overflows would pass any recording: refused
  // as a wrong argument count is.
  if (tonalign::CheckCriteria(criteria, tonalign::CriteriaForm::ArgumentTexts)) {
    tonalign::PrintUsage();
    return tonalign::FinishOutput(tonalign::ExitStatus(tonalign::RunEnding::WrongArgumentCount));
  }
  return tonalign::RunTonalign(argv[1], argv[2], criteria);
}
