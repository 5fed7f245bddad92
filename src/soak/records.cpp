/*
 * Formats everything a watch writes: a person's line and a JSON record for each event, for the
 * tone lost and back, and for the stats, plus summary lines and Prometheus text. The records are
 * built by hand, each opening with {"type":"..." so that Outputs can stamp the wall clock after
 * it. Times come from sample numbers counted from 1, so sample 1 falls at 0 s. Measured figures
 * are fixed to a few decimals, and a figure that is not finite is written as null.
 */
#include "soak/records.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/escape.h"

namespace tonalign::soak {
namespace {

using tonalign::watch::Event;
using tonalign::watch::EventClass;
using tonalign::watch::EventKey;
using tonalign::watch::EventWord;
using tonalign::watch::kEventClasses;
using tonalign::watch::Stats;

std::string Format(const char* format, double value) {
  char text[64];
  // A longer result is cut to fit the 64-byte buffer.
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Level(double amplitude) {
  // For example, an amplitude of 0.5 gives "-6.0 dBFS", and zero or less gives "-inf dBFS" rather
  // than taking the log of zero.
  return amplitude > 0 ? Format("%.1f dBFS", 20 * std::log10(amplitude)) : "-inf dBFS";
}

// Measured figures to the places they are good to: the last places of a fit
// depend on how the stream was cut into reads.
constexpr int kTimeDecimals = 6;       // a microsecond, below a sample's time
constexpr int kFullScaleDecimals = 6;  // -120 dBFS
constexpr int kDbDecimals = 3;         // dB and ppm
constexpr int kSampleDecimals = 3;

// 0 for a value that rounds to it, so that it does not print as -0.
double Unsigned0(double value, int decimals) {
  // With 3 decimals the threshold is 0.0005, so -0.0004 prints as 0.000 rather than -0.000.
  return std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
}

double Seconds(std::int64_t sample, double rate) {
  // For example, sample 48001 at 48000 Hz falls at 1.0 s.
  return static_cast<double>(sample - 1) / rate;
}

}  // namespace

std::string Clock(double seconds) {
  // Negative seconds show as zero, and the hours do not wrap: 3725.5 s is 3725500 ms, which prints
  // as "1:02:05.500".
  const auto ms = static_cast<long long>(std::llround(std::max(seconds, 0.0) * 1000));
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

std::string WallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The milliseconds are cut from the nanoseconds, not rounded, and written after the n characters
  // that strftime wrote.
  std::snprintf(text + n, sizeof text - n, ".%03ldZ", now.tv_nsec / 1000000);
  return text;
}

namespace {

// What a line says after the event's class: ": 96 samples without the
// tone", ": +0.50 dB", ", then a slip of ...", or nothing.
std::string Detail(const Event& e) {
  std::string text;
  switch (e.Class) {
    case EventClass::Dropout:
    case EventClass::ToneLost:
      text += ": " + std::to_string(e.SamplesLost) + " samples without the tone";
      if (e.Class == EventClass::ToneLost && !e.Back) text += " (not back by the end)";
      break;
    case EventClass::GainStep:
      if (e.Db) text += Format(": %+.2f dB", *e.Db);
      break;
    case EventClass::Clipping:
      if (e.Db) text += Format(": tops at %.2f dB of the peak", *e.Db);
      break;
    default:
      break;
  }
  // A slip follows whatever the class said: after ": " as the Slip class's own detail, or after ",
  // then" for any other class.
  if (e.SlipSamples) {
    text +=
        Format(e.Class == EventClass::Slip ? ": %+.2f samples" : ", then a slip of %+.2f samples",
               *e.SlipSamples);
    text += Format(" (modulo %.2f)", e.Period);
  }
  return text;
}

}  // namespace

std::string EventLine(const Event& e, double rate, int channel) {
  // The line's time is that of the event's first sample.
  std::string line = Clock(Seconds(e.First, rate)) + "  sample " + std::to_string(e.First);
  // Channel 0, meaning a single-channel input, names no channel.
  if (channel > 0) line += "  channel " + std::to_string(channel);
  line += std::string("  ") + EventWord(e.Class) + Detail(e);
  // An event of one sample shows no end sample.
  if (e.Last != e.First) line += ", to sample " + std::to_string(e.Last);
  line += ", largest difference " + Level(e.LargestDifference);
  return line;
}

std::string EventFigures(const Event& e) {
  // Every non-empty detail opens with a two-character joiner, ": " or ", ", which substr(2) drops:
  // ": +0.50 dB" gives "+0.50 dB, largest difference ...".
  const std::string detail = Detail(e);
  // The detail without its joining ": " or ", ".
  return (detail.empty() ? std::string() : detail.substr(2) + ", ") + "largest difference " +
         Level(e.LargestDifference);
}

std::string JsonString(const std::string& bytes) {
  // DisplayText runs first, and any backslash it writes is doubled below like any other, so a JSON
  // reader gets the displayed text back as written.
  const std::string text = tonalign::tools::DisplayText(bytes);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value, int decimals) {
  if (!std::isfinite(value)) return "null";
  if (decimals < 0) return Format("%.10g", value);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, Unsigned0(value, decimals));
  return text;
}

std::string EventRecord(const Event& e, double rate, int channel) {
  // Records always carry a channel, so the single-channel 0 is written as 1.
  std::string r = "{\"type\":\"event\",\"channel\":" + std::to_string(channel > 0 ? channel : 1) +
                  ",\"class\":\"" + EventKey(e.Class) + "\",\"first\":" + std::to_string(e.First) +
                  ",\"last\":" + std::to_string(e.Last) +
                  ",\"time\":" + JsonNumber(Seconds(e.First, rate), kTimeDecimals) +
                  ",\"largest_difference\":" + JsonNumber(e.LargestDifference, kFullScaleDecimals);
  // samples_lost appears only for a dropout or a lost tone, back only for a lost tone, and db and
  // the slip only when the event has them.
  if (e.Class == EventClass::Dropout || e.Class == EventClass::ToneLost) {
    r += ",\"samples_lost\":" + std::to_string(e.SamplesLost);
  }
  if (e.Class == EventClass::ToneLost) r += std::string(",\"back\":") + (e.Back ? "true" : "false");
  if (e.Db) r += ",\"db\":" + JsonNumber(*e.Db, kDbDecimals);
  if (e.SlipSamples) {
    r += ",\"slip_samples\":" + JsonNumber(*e.SlipSamples, kSampleDecimals) +
         ",\"period\":" + JsonNumber(e.Period, kSampleDecimals);
  }
  return r + "}";
}

namespace {
std::string ChannelWords(int channel) {
  // Lines omit the channel of a single-channel input, while the record field below writes it as 1.
  return channel > 0 ? "  channel " + std::to_string(channel) : std::string();
}
std::string ChannelField(int channel) {
  return ",\"channel\":" + std::to_string(channel > 0 ? channel : 1);
}
}  // namespace

std::string LostLine(std::int64_t since, double rate, int channel) {
  // Said at once, from the sample the tone has been missing since.
  return Clock(Seconds(since, rate)) + "  sample " + std::to_string(since) + ChannelWords(channel) +
         "  tone lost: searching for it";
}

std::string LostRecord(std::int64_t since, double rate, int channel) {
  return "{\"type\":\"lost\"" + ChannelField(channel) + ",\"first\":" + std::to_string(since) +
         ",\"time\":" + JsonNumber(Seconds(since, rate), kTimeDecimals) + "}";
}

std::string BackLine(const Event& lost, double rate, int channel) {
  // The tone is back on the sample after the lost event's last one. The time away is the samples
  // lost over the rate, so 96000 samples at 48000 Hz print as "0:00:02.000".
  std::string line = Clock(Seconds(lost.Last + 1, rate)) + "  sample " +
                     std::to_string(lost.Last + 1) + ChannelWords(channel) + "  tone back after " +
                     Clock(static_cast<double>(lost.SamplesLost) / rate);
  if (lost.SlipSamples) {
    line += Format(", slipped %+.2f samples", *lost.SlipSamples) +
            Format(" (modulo %.2f)", lost.Period);
  }
  return line;
}

std::string BackRecord(const Event& lost, double rate, int channel) {
  // The same figures as BackLine, given in seconds to the microsecond.
  std::string r = "{\"type\":\"back\"" + ChannelField(channel) +
                  ",\"first\":" + std::to_string(lost.Last + 1) +
                  ",\"time\":" + JsonNumber(Seconds(lost.Last + 1, rate), kTimeDecimals) +
                  ",\"seconds_away\":" +
                  JsonNumber(static_cast<double>(lost.SamplesLost) / rate, kTimeDecimals);
  if (lost.SlipSamples) {
    r += ",\"slip_samples\":" + JsonNumber(*lost.SlipSamples, kSampleDecimals) +
         ",\"period\":" + JsonNumber(lost.Period, kSampleDecimals);
  }
  return r + "}";
}

std::string ClassCounts(const std::int64_t (&counts)[kEventClasses]) {
  std::string r = "{";
  // Every class appears in class order, zeros included, so each record has the same keys.
  for (int c = 0; c < kEventClasses; ++c) {
    if (c > 0) r += ",";
    r += std::string("\"") + EventKey(static_cast<EventClass>(c)) +
         "\":" + std::to_string(counts[c]);
  }
  return r + "}";
}

std::string StatsRecord(const Stats& s, double rate, int channel) {
  // Copied into a plain array of the size that ClassCounts takes.
  std::int64_t counts[kEventClasses];
  for (int c = 0; c < kEventClasses; ++c) counts[c] = s.EventsByClass[c];
  std::string r = "{\"type\":\"stats\",\"channel\":" + std::to_string(channel > 0 ? channel : 1) +
                  ",\"time\":" + JsonNumber(static_cast<double>(s.Frames) / rate, kTimeDecimals) +
                  ",\"frames\":" + std::to_string(s.Frames) +
                  ",\"events\":" + std::to_string(s.Events) +
                  ",\"by_class\":" + ClassCounts(counts) +
                  ",\"longest_clean\":" + std::to_string(s.LongestClean) +
                  ",\"locked\":" + (s.Locked ? "true" : "false") + ",\"seconds_without_tone\":" +
                  JsonNumber(static_cast<double>(s.SamplesWithoutTone) / rate, kTimeDecimals);
  const auto optional = [&r](const char* key, const std::optional<double>& v) {
    // An absent figure is written as null rather than left out, so every stats record has the same
    // keys.
    r += std::string(",\"") + key + "\":" + (v ? JsonNumber(*v, kDbDecimals) : "null");
  };
  optional("level_dbfs", s.LevelDbfs);
  optional("snr_db", s.SnrDb);
  optional("drift_ppm", s.DriftPpm);
  return r + "}";
}

std::string MetricsText(const std::vector<Stats>& channels, double rate) {
  std::string text;
  // Each family's HELP and TYPE lines come once, before its samples.
  auto family = [&text](const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  };
  auto sample = [&text](const char* name, const std::string& labels, double value) {
    // %.17g keeps a double's full precision.
    text += std::string(name) + "{" + labels + "} " + Format("%.17g", value) + "\n";
  };
  // One sample per channel, labelled from 1; a channel without the figure gets no sample.
  auto each = [&](const char* name, auto valueOf) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const std::optional<double> v = valueOf(channels[c]);
      if (v) sample(name, "channel=\"" + std::to_string(c + 1) + "\"", *v);
    }
  };
  family("tonalign_watch_frames_total", "counter", "Frames watched.");
  each("tonalign_watch_frames_total",
       [](const Stats& s) { return std::optional<double>(static_cast<double>(s.Frames)); });
  family("tonalign_watch_events_total", "counter", "Events, by class.");
  // Every channel and class is written, zeros included, so a class's series exists before its
  // first event.
  for (std::size_t c = 0; c < channels.size(); ++c) {
    for (int k = 0; k < kEventClasses; ++k) {
      sample("tonalign_watch_events_total",
             "channel=\"" + std::to_string(c + 1) + "\",class=\"" +
                 EventKey(static_cast<EventClass>(k)) + "\"",
             static_cast<double>(channels[c].EventsByClass[k]));
    }
  }
  family("tonalign_watch_longest_clean_seconds", "gauge", "The longest span without an event.");
  each("tonalign_watch_longest_clean_seconds", [rate](const Stats& s) {
    return std::optional<double>(static_cast<double>(s.LongestClean) / rate);
  });
  family("tonalign_watch_locked", "gauge", "1 while the tone is locked.");
  // true and false become 1 and 0.
  each("tonalign_watch_locked", [](const Stats& s) { return std::optional<double>(s.Locked); });
  family("tonalign_watch_without_tone_seconds", "counter",
         "Time without the tone, once gone for a second.");
  each("tonalign_watch_without_tone_seconds", [rate](const Stats& s) {
    return std::optional<double>(static_cast<double>(s.SamplesWithoutTone) / rate);
  });
  family("tonalign_watch_level_dbfs", "gauge", "The tone's peak level.");
  each("tonalign_watch_level_dbfs", [](const Stats& s) { return s.LevelDbfs; });
  family("tonalign_watch_snr_db", "gauge", "The tone against what is left.");
  each("tonalign_watch_snr_db", [](const Stats& s) { return s.SnrDb; });
  family("tonalign_watch_drift_ppm", "gauge", "The clock's drift against the expected tone.");
  each("tonalign_watch_drift_ppm", [](const Stats& s) { return s.DriftPpm; });
  return text;
}

std::string StatsLine(const Stats& s, double rate) {
  // "1 event" or "2 events"; the bracket lists only the classes that have events, in class order.
  std::string line = std::to_string(s.Events) + (s.Events == 1 ? " event" : " events");
  if (s.Events > 0) {
    line += " (";
    bool first = true;
    for (int c = 0; c < kEventClasses; ++c) {
      if (s.EventsByClass[c] == 0) continue;
      if (!first) line += ", ";
      line += std::to_string(s.EventsByClass[c]);
      line += ' ';
      line += EventWord(static_cast<EventClass>(c));
      first = false;
    }
    line += ")";
  }
  line += "; longest clean span " + Clock(static_cast<double>(s.LongestClean) / rate);
  // The time without the tone appears only when there was some.
  if (s.SamplesWithoutTone > 0) {
    line += "; without the tone " + Clock(static_cast<double>(s.SamplesWithoutTone) / rate);
  }
  if (s.LevelDbfs) line += Format("; level %.2f dBFS", *s.LevelDbfs);
  if (s.SnrDb) line += Format(", SNR %.1f dB", *s.SnrDb);
  // A drift of -0.04 ppm rounds to 0 and prints as "+0.0" rather than "-0.0".
  if (s.DriftPpm) line += Format(", drift %+.1f ppm", Unsigned0(*s.DriftPpm, 1));
  return line;
}

}  // namespace tonalign::soak
