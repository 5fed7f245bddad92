// Where a watch's lines and records go, and its status line on a terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "soak/settings.h"

namespace tonalign::soak {

// Where the lines and the records go; each is flushed as it is written,
// so that a reader of a pipe sees an event the moment it ends. Every write
// is checked: a failure is said once on standard error, the watch goes on,
// and it ends with status 2.
// Where a harness takes the lines and the records instead: each is called
// with one line or record, without its newline. A sink that throws ends the
// watch with its exception.
struct Sinks {
  std::function<void(const std::string&)> Line, Record;
};

class Outputs {
 public:
  explicit Outputs(const Settings& o);
  // The lines and records to the sinks given; pages, metrics and snippets
  // as the settings say. No status line.
  Outputs(const Settings& o, Sinks sinks);
  ~Outputs();
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  void Line(const std::string& text);
  void Record(const std::string& text);
  // Another output's failure (a page, the metrics, a snippet): one line on
  // standard error for each new one, and status 2 at the end.
  void Trouble(const std::string& what);
  // The first write that failed, if any.
  const std::optional<std::string>& WriteError() const { return writeError_; }

  // The status line, redrawn in place at most twice a second.
  void Status(const std::string& text);
  bool StatusWanted() const { return status_; }
  void ClearStatus();

 private:
  static constexpr double kStatusSeconds = 0.5;

  void WriteFailed(bool& said, const std::string& what);
  // The stream's clock, then the wall clock: "0:00:01.000  2026-...Z  ...".
  static std::string StampLine(const std::string& text);
  // "wall" right after the record's type.
  static std::string StampRecord(const std::string& text);

  Sinks sinks_;
  std::FILE* lines_ = stdout;
  std::FILE* json_ = nullptr;
  std::string linesName_ = "standard output", jsonName_;
  bool owned_ = false, wallClock_ = false;
  bool linesFailed_ = false, jsonFailed_ = false;
  std::string lastTrouble_;
  std::optional<std::string> writeError_;
  bool status_ = false, statusShown_ = false;
  double nextStatus_ = 0.0;
};

}  // namespace tonalign::soak
