/*
 * Sends a watch's lines and JSON records to a harness's sinks when given, else to files or the
 * standard streams, flushing and checking each write. Every record gets a wall-clock stamp after
 * its type, and the lines get one too when wall-clock time or JACK is set. A failed write reaches
 * Trouble once per stream through WriteFailed, and Trouble keeps the first problem for WriteError.
 * Any line or trouble first erases the status line, which Status redraws at most every half
 * second.
 */
#include "soak/outputs.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/escape.h"
#include "soak/records.h"

namespace tonalign::soak {

Outputs::Outputs(const Settings& o) : wallClock_(o.wallClock || o.jack) {
  // Records on standard output push the lines to standard error, and owned_ stays false, so the
  // destructor never closes standard output.
  if (o.jsonl == "-") {
    json_ = stdout;
    lines_ = stderr;  // standard output holds the records alone
    jsonName_ = "standard output";
    linesName_ = "standard error";
  } else if (!o.jsonl.empty()) {
    json_ = std::fopen(o.jsonl.c_str(), "w");
    if (json_ == nullptr) throw Error("cannot write '" + o.jsonl + "': " + std::strerror(errno));
    jsonName_ = tonalign::tools::DisplayText(o.jsonl);
    jsonName_.insert(jsonName_.begin(), '\'');
    jsonName_.push_back('\'');
    owned_ = true;
  }
  // On a terminal, a status line between events, unless asked not to.
  status_ = !o.quiet && isatty(STDERR_FILENO) == 1;
}

Outputs::Outputs(const Settings& o, Sinks sinks)
    : sinks_(std::move(sinks)), wallClock_(o.wallClock || o.jack) {}

Outputs::~Outputs() {
  if (owned_) std::fclose(json_);
}

void Outputs::Line(const std::string& text) {
  ClearStatus();
  const std::string stamped = wallClock_ ? StampLine(text) : text;
  if (sinks_.Line) {
    sinks_.Line(stamped);
    return;
  }
  // Either a failed print or a failed flush counts as a failure, and the watch goes on.
  if (std::fprintf(lines_, "%s\n", stamped.c_str()) < 0 || std::fflush(lines_) != 0) {
    WriteFailed(linesFailed_, "the lines to " + linesName_);
  }
}

void Outputs::Record(const std::string& text) {
  if (sinks_.Record) {
    sinks_.Record(StampRecord(text));
    return;
  }
  // With no records file and no sink, records are dropped.
  if (json_ == nullptr) return;
  if (std::fprintf(json_, "%s\n", StampRecord(text).c_str()) < 0 || std::fflush(json_) != 0) {
    WriteFailed(jsonFailed_, "the records to " + jsonName_);
  }
}

void Outputs::Trouble(const std::string& what) {
  ClearStatus();
  // Only a repeat of the very last trouble is dropped, while writeError_ keeps the first one of
  // all.
  if (what == lastTrouble_) return;
  lastTrouble_ = what;
  std::fprintf(stderr, "tonalign-watch: %s\n", tonalign::tools::DisplayText(what).c_str());
  if (!writeError_) writeError_ = what;
}

void Outputs::Status(const std::string& text) {
  if (!status_) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const double t = static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
  // nextStatus_ starts at 0, so the first call draws; a status drawn at t = 10.2 s holds off the
  // next until 10.7 s.
  if (t < nextStatus_) return;
  nextStatus_ = t + kStatusSeconds;
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  statusShown_ = true;
}

void Outputs::ClearStatus() {
  if (!statusShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  statusShown_ = false;
}

void Outputs::WriteFailed(bool& said, const std::string& what) {
  // errno is read first, and EIO stands in when a stream failed without setting it, so the message
  // names an error.
  const int error = errno != 0 ? errno : EIO;
  if (said) return;
  said = true;
  Trouble("cannot write " + what + ": " + std::strerror(error));
}

std::string Outputs::StampLine(const std::string& text) {
  const std::size_t clock = text.find("  ");
  const bool timed = !text.empty() && text[0] >= '0' && text[0] <= '9';
  std::string stamped = text;
  // For example, "0:00:01.000  sample 48001 ..." gets the wall clock after its first double space;
  // a line that does not start with a digit, or has no double space, gets it in front.
  stamped.insert(timed && clock != std::string::npos ? clock + 2 : 0, WallClock() + "  ");
  return stamped;
}

std::string Outputs::StampRecord(const std::string& text) {
  const std::size_t typeEnd = text.find('"', sizeof "{\"type\":\"" - 1);
  // Only a record that opens with {"type":" and closes its type's quote is stamped:
  // {"type":"event","channel":1} becomes {"type":"event","wall":"...","channel":1}.
  if (text.rfind("{\"type\":\"", 0) != 0 || typeEnd == std::string::npos) return text;
  std::string stamped = text;
  stamped.insert(typeEnd + 1, ",\"wall\":\"" + WallClock() + "\"");
  return stamped;
}

}  // namespace tonalign::soak
