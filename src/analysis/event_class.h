// The causes the report can name for an event, each with its JSON key and
// the label people read, in one table.
#pragma once

#include <array>
#include <cstddef>

namespace tonalign::report {

enum class EventClass { Dropout, Clipping, Inversion, Slip, GainStep, Impulse, Noise };

struct EventClassInfo {
  EventClass Class;
  const char* Key;    // in JSON: events[].class and events_by_class
  const char* Label;  // in the summary, JUnit and HTML
};

inline constexpr std::array<EventClassInfo, 7> kEventClasses = {{
    {EventClass::Dropout, "dropout", "dropout"},
    {EventClass::Clipping, "clipping", "clipping"},
    {EventClass::Inversion, "inversion", "inversion"},
    {EventClass::Slip, "slip", "slip"},
    {EventClass::GainStep, "gain_step", "gain step"},
    {EventClass::Impulse, "impulse", "impulse"},
    {EventClass::Noise, "noise", "noise"},
}};

inline constexpr std::size_t Index(EventClass c) {
  return static_cast<std::size_t>(c);
}

inline const EventClassInfo& Info(EventClass c) {
  return kEventClasses[Index(c)];
}

}  // namespace tonalign::report
