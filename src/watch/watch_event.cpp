#include "watch/watch_event.h"

#include <cmath>

namespace tonalign::watch {
namespace {

struct Names {
  const char* key;
  const char* word;
};

// The entries must stay in the order of EventClass, since both lookups index this table by the
// enum's value.
constexpr Names kNames[kEventClasses] = {
    {"dropout", "dropout"}, {"clipping", "clipping"},   {"inversion", "inversion"},
    {"slip", "slip"},       {"gain_step", "gain step"}, {"impulse", "impulse"},
    {"noise", "noise"},     {"tone_lost", "tone lost"},
};

}  // namespace

const char* EventKey(EventClass c) {
  return kNames[static_cast<int>(c)].key;
}
const char* EventWord(EventClass c) {
  return kNames[static_cast<int>(c)].word;
}

double ExpectedSample(const Event& e, std::int64_t sample) {
  const ExpectedWave& w = e.Expected;
  // At sample == e.First the cosine's argument is just Phase, and it runs on by Omega for each
  // sample after.
  return w.Amplitude * std::cos(w.Phase + static_cast<double>(sample - e.First) * w.Omega) + w.Dc;
}

}  // namespace tonalign::watch
