#include "watch/watch_event.h"

namespace tonalign::watch {
namespace {

struct Names {
  const char* key;
  const char* word;
};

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

}  // namespace tonalign::watch
