#include "common/same_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "common/atomic_file.h"

namespace tonalign::tools {
namespace {

// The absolute name a path would create: its folder resolved (symlinks,
// "..", "./"), then its last name; none when the folder cannot be resolved.
std::optional<std::string> PlaceOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved) + "/" + name;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameAsDescriptor(const std::string& path, int fd) {
  struct stat sp {};
  struct stat sf {};
  if (stat(path.c_str(), &sp) != 0 || fstat(fd, &sf) != 0) return false;
  return sp.st_dev == sf.st_dev && sp.st_ino == sf.st_ino;
}

bool NamesInput(const std::string& path, const std::string& input) {
  return input == "-" ? SameAsDescriptor(path, STDIN_FILENO) : SameFile(path, input);
}

bool SameOutput(const std::string& a, const std::string& b) {
  if (SameFile(a, b)) return true;
  // Where each would be written: a symlink to a file not there yet lands
  // at its target.
  auto place = [](const std::string& path) {
    const std::optional<std::string> target = FollowLinks(path);
    return PlaceOf(target.value_or(path));
  };
  const std::optional<std::string> placeA = place(a), placeB = place(b);
  return placeA && placeB && *placeA == *placeB;
}

}  // namespace tonalign::tools
