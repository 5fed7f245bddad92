// Careful writes: a new file is written beside the old one under a
// temporary name and renamed into place only once every byte reached the
// disk, so a full disk, an error or a signal never leaves half a file where
// a good one was. The temporary file is removed on failure and when the
// object goes away uncommitted. A path that is a symlink is written through:
// the file it names is replaced, never the link. No signal handler is
// installed here: a program that wants its temporaries gone on a signal
// calls RemoveUnfinishedFiles from its own handler.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace tonalign::tools {

// Unlinks every temporary file still being written; async-signal-safe, for
// a program's signal handler.
void RemoveUnfinishedFiles();

// The file an output named path is written to: path itself, or the file
// its symlink names, existing yet or not. None for a symlink that names no
// existing folder (or a loop).
std::optional<std::string> FollowLinks(const std::string& path);

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // "-" is standard output; an existing file that is not a regular file
  // (/dev/null, a FIFO, a terminal) is written in place; anything else goes
  // to a new temporary file beside path. False, with error set, if neither
  // can be opened.
  bool Open(const std::string& path, std::string& error);

  std::FILE* Stream() const { return stream_; }

  // Flushes and closes, checks that every write succeeded, and renames the
  // temporary file onto the path. False, with error set and the temporary
  // file removed, on any failure.
  bool Commit(std::string& error);

  // Drops what was written: the temporary file is removed.
  void Abandon();

 private:
  std::string path_;       // as given, for messages
  std::string target_;     // the file replaced: path_ with its symlinks followed
  std::string temporary_;  // empty when writing in place
  std::FILE* stream_ = nullptr;
  int slot_ = -1;  // in the table the signal handler cleans up
};

}  // namespace tonalign::tools
