#include "function/arquivo_json.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tucano::function {

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = Error::FromErrno("read", path, errno);
      ::close(fd);
      return Fail(std::move(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> GetArquivoJson(std::string_view input) {
  if (input.ends_with(".json") || input.ends_with(".txt")) return ReadFile(std::string(input));
  return std::string(input);
}

}  // namespace tucano::function
