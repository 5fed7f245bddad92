#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace tonalign::tools {
namespace {

// Temporary files still open, for the signal handler: fixed storage, since
// a handler may not allocate. A slot is in use while its flag is set.
constexpr int kSlots = 16;
constexpr std::size_t kPathBytes = 4096;
char gTemporary[kSlots][kPathBytes];
std::atomic<bool> gInUse[kSlots];
std::mutex gSlotsMutex;

int TakeSlot(const std::string& path) {
  if (path.size() >= kPathBytes) return -1;
  std::lock_guard<std::mutex> lock(gSlotsMutex);
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i].load()) continue;
    std::memcpy(gTemporary[i], path.c_str(), path.size() + 1);
    gInUse[i].store(true);
    return i;
  }
  return -1;
}

void FreeSlot(int slot) {
  if (slot >= 0) gInUse[slot].store(false);
}

}  // namespace

// The link's target is what the user means to write, and replacing the
// link would leave the target stale (and, for /dev/stdin and the like,
// break the system).
std::optional<std::string> FollowLinks(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  // A link to what has no name (a pipe, as /dev/stdout may be) is written
  // in place through the link, never replaced.
  if (stat(path.c_str(), &st) == 0) return path;
  // A dangling link: its target's folder must exist; the file is created there.
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  if (target[0] != '/') {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
  }
  struct stat again {};
  if (lstat(target.c_str(), &again) == 0) return std::nullopt;  // a loop or worse
  return target;
}

namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CannotWrite(const std::string& path, int error) {
  return "cannot write '" + path + "': " + std::strerror(error);
}

// The mode a new file would get from open(2) with 0666.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void RemoveUnfinishedFiles() {
  for (int i = 0; i < kSlots; ++i) {
    if (gInUse[i].load()) unlink(gTemporary[i]);
  }
}

AtomicFile::~AtomicFile() {
  Abandon();
}

bool AtomicFile::Open(const std::string& path, std::string& error) {
  Abandon();
  path_ = path;
  if (path == "-") {
    stream_ = stdout;
    return true;
  }
  const auto target = FollowLinks(path);
  if (!target) {
    error = CannotWrite(path, ENOENT) + " (a symlink to nowhere)";
    return false;
  }
  target_ = *target;
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      error = CannotWrite(path, EISDIR);
      return false;
    }
    stream_ = std::fopen(target_.c_str(), "wb");
    if (stream_ == nullptr) error = CannotWrite(path, errno);
    return stream_ != nullptr;
  }
  // The file is replaced by a rename, which its own mode does not stop: a
  // write-protected one is refused as writing it in place would be. Root
  // passes access(2), so for root only a file with no write bit is.
  if (exists && (access(target_.c_str(), W_OK) != 0 ||
                 (geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))) {
    error = CannotWrite(path, EACCES) + " (write-protected)";
    return false;
  }
  std::string name = Folder(target_) + "/." + BaseName(target_) + ".XXXXXX";
  // The slot is filled before the file exists, so a signal between the two
  // finds at worst a name that unlink does not find.
  slot_ = TakeSlot(name);
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = CannotWrite(path, errno);
    FreeSlot(slot_);
    slot_ = -1;
    return false;
  }
  if (slot_ >= 0) std::memcpy(gTemporary[slot_], name.c_str(), name.size() + 1);
  temporary_ = name;
  // A replaced file keeps its mode; a new one gets what open(2) would give.
  fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode());
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    error = CannotWrite(path, errno);
    close(fd);
    Abandon();
    return false;
  }
  return true;
}

bool AtomicFile::Commit(std::string& error) {
  if (stream_ == nullptr) {
    error = "cannot write '" + path_ + "': not open";
    return false;
  }
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  int saved = errno;
  if (stream_ == stdout) {
    stream_ = nullptr;
    if (!ok) error = CannotWrite(path_, saved != 0 ? saved : EIO);
    return ok;
  }
  if (ok && !temporary_.empty() && fsync(fileno(stream_)) != 0) {
    ok = false;
    saved = errno;
  }
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (ok && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    error = CannotWrite(path_, saved != 0 ? saved : EIO);
    Abandon();
    return false;
  }
  FreeSlot(slot_);
  slot_ = -1;
  temporary_.clear();
  return true;
}

void AtomicFile::Abandon() {
  if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  FreeSlot(slot_);
  slot_ = -1;
}

}  // namespace tonalign::tools
