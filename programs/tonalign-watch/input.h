// The watched input: a file, a FIFO or standard input, read as its bytes
// arrive, so that a live stream's events are reported while it runs.
#pragma once

#include <cstddef>
#include <string>

namespace watchtool {

class Input {
 public:
  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();

  // False, with error set to one line, when it cannot be opened.
  bool Open(const std::string& path, std::string& error);

  enum class Status { Data, End, Stopped, Failed };
  // Waits for bytes, then reads what is there, up to size; count is set
  // for Data. Stopped: a stop signal came; Failed: errno says why.
  Status Read(unsigned char* into, std::size_t size, std::size_t& count);

 private:
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace watchtool
