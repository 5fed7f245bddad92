// Careful writes as a host program sees them: its signal handlers stay its
// own, and a path that is a symlink has the file it names replaced, never
// the link.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "common/atomic_file.h"

namespace {

void HostHandler(int) {}

std::string Folder() {
  char name[] = "/tmp/atomic_file_test.XXXXXX";
  return mkdtemp(name);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Write(const std::string& path, const char* text) {
  tonalign::tools::AtomicFile file;
  std::string error;
  if (!file.Open(path, error)) return false;
  std::fputs(text, file.Stream());
  return file.Commit(error);
}

TEST(AtomicFile, LeavesTheHostsSignalHandlersAlone) {
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(s, &host, nullptr), 0);
  }
  const std::string folder = Folder();
  ASSERT_TRUE(Write(folder + "/out.txt", "x"));
  std::filesystem::remove_all(folder);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(s, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &HostHandler) << "signal " << s;
  }
}

TEST(AtomicFile, WritesThroughASymlink) {
  const std::string folder = Folder();
  ASSERT_EQ(symlink("real.txt", (folder + "/link.txt").c_str()), 0);
  ASSERT_TRUE(Write(folder + "/link.txt", "through"));
  struct stat st {};
  ASSERT_EQ(lstat((folder + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Contents(folder + "/real.txt"), "through");
  // Written again: still the link, the file it names replaced.
  ASSERT_TRUE(Write(folder + "/link.txt", "again"));
  ASSERT_EQ(lstat((folder + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Contents(folder + "/real.txt"), "again");
  std::filesystem::remove_all(folder);
}

}  // namespace
