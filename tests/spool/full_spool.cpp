// Preloaded into tonalign-report: writes to its spool file (a temporary
// file named tonalign-spool-*) fail with ENOSPC once FULL_SPOOL_BYTES have
// been written, as on a full temporary folder; a short write first, as a
// nearly full file system gives one.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long written = 0;

bool IsSpool(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  return std::strstr(target, "tonalign-spool-") != nullptr;
}

using WriteFunction = ssize_t (*)(int, const void*, size_t);

WriteFunction RealWrite() {
  static WriteFunction real = [] {
    WriteFunction f = nullptr;
    void* symbol = dlsym(RTLD_NEXT, "write");
    std::memcpy(&f, &symbol, sizeof f);
    return f;
  }();
  return real;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd <= 2 || !IsSpool(fd)) return RealWrite()(fd, data, size);
  const char* limit = std::getenv("FULL_SPOOL_BYTES");
  const long room = (limit != nullptr ? std::atol(limit) : 0) - written;
  if (room <= 0) {
    errno = ENOSPC;
    return -1;
  }
  if (static_cast<long>(size) > room) size = static_cast<size_t>(room);
  const ssize_t put = RealWrite()(fd, data, size);
  if (put > 0) written += put;
  return put;
}
