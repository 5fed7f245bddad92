// What a watch writes: a line an event and a summary for people, one JSON
// object a line for programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/watch_event.h"

namespace tonalign::soak {

// h:mm:ss.mmm
std::string Clock(double seconds);
// The wall-clock time now, ISO 8601 in UTC to the millisecond:
// 2026-12-13T19:23:36.123Z.
std::string WallClock();

// channel is 1-based; 0 when the input has a single one.
std::string EventLine(const tonalign::watch::Event& e, double rate, int channel);
std::string EventRecord(const tonalign::watch::Event& e, double rate, int channel);
// The event's figures as its line gives them after its class, and its
// largest difference.
std::string EventFigures(const tonalign::watch::Event& e);

// The tone gone for a second, said at once (the tone_lost event follows
// once it is back), and the moment it came back after a tone_lost event.
std::string LostLine(std::int64_t since, double rate, int channel);
std::string LostRecord(std::int64_t since, double rate, int channel);
std::string BackLine(const tonalign::watch::Event& lost, double rate, int channel);
std::string BackRecord(const tonalign::watch::Event& lost, double rate, int channel);

std::string StatsRecord(const tonalign::watch::Stats& s, double rate, int channel);
// The channel's figures as the summary prints them.
std::string StatsLine(const tonalign::watch::Stats& s, double rate);
// Every channel's figures in Prometheus's text format, for a node
// exporter's textfile collector: one sample a line, labelled by channel.
std::string MetricsText(const std::vector<tonalign::watch::Stats>& channels, double rate);

// {"dropout": N, ...} over every class.
std::string ClassCounts(const std::int64_t (&counts)[tonalign::watch::kEventClasses]);

// A JSON string of any bytes: what is not valid UTF-8 is shown as \xHH,
// as every output of the kit shows names.
std::string JsonString(const std::string& text);
// With decimals places, or -1 for up to 10 significant digits (figures
// given, not measured).
std::string JsonNumber(double value, int decimals = -1);

}  // namespace tonalign::soak
