// The causes the report can name for an event, one row each: its JSON key,
// the label people read, the figure it carries, and the rule that decides
// it. ClassifyEvent tries the rules in the order of Tried; adding a class
// means a row here, its rule in classify.cpp and the files that
// docs/extending.md lists.
#pragma once

#include <array>
#include <cstddef>

namespace tonalign::report {

enum class EventClass { Dropout, Clipping, Inversion, Slip, GainStep, Impulse, Noise };

// The figure an event of a class carries beside its span and size.
enum class EventFigure {
  None,
  SlipSamples,  // Classification::Slip: samples lost (> 0) or repeated (< 0)
  GainStepDb,   // Classification::GainStepDb
};

struct EventClassInfo {
  EventClass Class;
  const char* Key;        // in JSON: events[].class and events_by_class
  const char* Label;      // in the summary, JUnit and HTML
  EventFigure Figure;     // its figure, if any
  const char* FigureKey;  // the figure's key in JSON, or null
  int Tried;              // the order in which ClassifyEvent tries the rules, from 1
  const char* Rule;       // what decides it
};

inline constexpr std::array<EventClassInfo, 7> kEventClasses = {{
    {EventClass::Dropout, "dropout", "dropout", EventFigure::None, nullptr, 2,
     "most differing samples near zero where the reference is not"},
    {EventClass::Clipping, "clipping", "clipping", EventFigure::None, nullptr, 2,
     "most differing samples held at one level, full scale or flat tops a clipper makes"},
    {EventClass::Inversion, "inversion", "inversion", EventFigure::None, nullptr, 2,
     "most differing samples the reference's negation"},
    {EventClass::Slip, "slip", "slip", EventFigure::SlipSamples, "slip", 1,
     "the input follows the reference shifted, or the tone's phase steps"},
    {EventClass::GainStep, "gain_step", "gain step", EventFigure::GainStepDb, "gain_step_db", 3,
     "from the event on, the input follows the reference at another gain"},
    {EventClass::Impulse, "impulse", "impulse", EventFigure::None, nullptr, 4,
     "a few samples in a row, the rest matching"},
    {EventClass::Noise, "noise", "noise", EventFigure::None, nullptr, 4, "anything else"},
}};

inline constexpr std::size_t Index(EventClass c) {
  return static_cast<std::size_t>(c);
}

// The rows are in the enumeration's order, so a class finds its row by index.
inline constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < kEventClasses.size(); ++i) {
    if (Index(kEventClasses[i].Class) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder());

inline const EventClassInfo& Info(EventClass c) {
  return kEventClasses[Index(c)];
}

}  // namespace tonalign::report
