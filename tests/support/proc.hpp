#pragma once
// Reading /proc while the processes come and go.
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace tucano::testing {

// The whole of a /proc file, or what was read before the process ended ("" when it had gone):
// read with read(2), since a stream reading the file of a process that ends throws.
inline std::string LerProc(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace tucano::testing
