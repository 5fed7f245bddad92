/*
 * Opens and reads the watched input so that a stop signal can end any wait on it. A path of "-" is
 * standard input, which is never closed. Any other path is opened with WaitingMask in place. Read
 * then waits in ppoll under that same mask before each read.
 */
#include "input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_signal.h"

namespace watchtool {

Input::~Input() {
  if (owned_) close(fd_);
}

bool Input::Open(const std::string& path, std::string& error) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    return true;
  }
  // A FIFO's open waits for its writer; a stop signal must end that wait too.
  sigset_t previous;
  sigprocmask(SIG_SETMASK, &WaitingMask(), &previous);
  do {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR && !StopRequested());
  // Saved before sigprocmask can overwrite errno.
  const int openError = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    error = StopRequested() ? "stopped before '" + path + "' had a writer"
                            : "cannot open '" + path + "': " + std::strerror(openError);
    return false;
  }
  owned_ = true;
  return true;
}

Input::Status Input::Read(unsigned char* into, std::size_t size, std::size_t& count) {
  for (;;) {
    if (StopRequested()) return Status::Stopped;
    pollfd wanted{fd_, POLLIN, 0};
    if (ppoll(&wanted, 1, nullptr, &WaitingMask()) < 0) {
      if (errno == EINTR) continue;
      return Status::Failed;
    }
    const ssize_t got = read(fd_, into, size);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Status::Failed;
    }
    if (got == 0) return Status::End;
    count = static_cast<std::size_t>(got);
    return Status::Data;
  }
}

}  // namespace watchtool
